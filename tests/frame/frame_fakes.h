// Small host objects for the frame's in-process tests, where a test needs to see
// exactly what the frame asks of the host: block sizes, reference counts, queries.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "host/abi.h"

namespace qv::frame_test {

// An allocator that records every request and can refuse some.
struct RecordingAllocator {
  HostAllocator base{&kOps};
  std::vector<uint32_t> sizes;
  std::set<void*> live;
  int refuse_next = 0;  // this many of the next requests give null

  ~RecordingAllocator() {
    for (void* block : live) std::free(block);
  }

  static RecordingAllocator* Of(HostAllocator* self) {
    return reinterpret_cast<RecordingAllocator*>(self);
  }
  static void* QV_CALL Allocate(HostAllocator* self, uint32_t size) {
    RecordingAllocator* a = Of(self);
    a->sizes.push_back(size);
    if (a->refuse_next > 0) {
      --a->refuse_next;
      return nullptr;
    }
    void* block = std::calloc(1, size);
    a->live.insert(block);
    return block;
  }
  static void QV_CALL Free(HostAllocator* self, void* block) {
    RecordingAllocator* a = Of(self);
    if (a->live.erase(block) == 1) std::free(block);
  }
  static int32_t QV_CALL Query(HostAllocator*, const Guid*, void**) { return -1; }
  static uint32_t QV_CALL AddRef(HostAllocator*) { return 1; }
  static uint32_t QV_CALL Release(HostAllocator*) { return 1; }
  static constexpr HostAllocatorOps kOps = {Query, AddRef, Release, Allocate, Free};
};

// An instance whose own operations count the references the plug-in takes and record
// the queries it forwards. Laid out as a ScriptClass instance, so it serves both classes.
struct CountingInstance {
  ScriptInstance script{};
  uint32_t add_refs = 0;
  uint32_t releases = 0;
  std::vector<const Guid*> queried_ids;
  std::vector<void**> queried_outs;
  int32_t query_status = 0x1234;

  explicit CountingInstance(HostAllocator* allocator, HostServiceProvider* services = nullptr) {
    script.header.ops = &kOps;
    script.header.allocator = allocator;
    script.header.services = services;
  }
  InstanceHeader* header() { return &script.header; }

  static CountingInstance* Of(HostUnknown* self) {
    return reinterpret_cast<CountingInstance*>(self);
  }
  static int32_t QV_CALL Query(HostUnknown* self, const Guid* iid, void** out) {
    CountingInstance* i = Of(self);
    i->queried_ids.push_back(iid);
    i->queried_outs.push_back(out);
    return i->query_status;
  }
  static uint32_t QV_CALL AddRef(HostUnknown* self) { return ++Of(self)->add_refs; }
  static uint32_t QV_CALL Release(HostUnknown* self) { return ++Of(self)->releases; }
  static constexpr HostUnknownOps kOps = {Query, AddRef, Release};
};

}  // namespace qv::frame_test
