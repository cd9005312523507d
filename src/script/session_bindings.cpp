#include "script/dispatch.h"
#include "script/session.h"

namespace qv {

// The bodies of the session functions, indexes 50 to 55.
constexpr Binding kSessionBindings[] = {
    {50, BodyOf<QVInitialize>}, {51, BodyOf<QVFinish>}, {52, BodyOf<QVFlush>},
    {53, BodyOf<QVLogin>},      {54, BodyOf<QVLogout>}, {55, BodyOf<QVGetLastError>},
};

std::span<const Binding> SessionBindings() { return kSessionBindings; }

}  // namespace qv
