# Shared by scripts/fuzz and scripts/checks/fuzz-smoke: the fuzz tree, its targets and
# how one target is run. Sourced, not run.
fuzz_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
fuzz_work=${QV_FUZZ_DIR:-$fuzz_root/build-fuzz}
fuzz_targets=(url_codec_fuzz ini_document_fuzz field_text_fuzz lan_profile_fuzz web_session_fuzz
              web_session_standard_fuzz script_calls_fuzz qvcmi_request_fuzz qvhost_script_fuzz
              qvcmi_form_fuzz qvcmi_writers_fuzz qvcmi_http_head_fuzz qvcmi_behaviour_fuzz
              qvcmi_time_fuzz exchange_trace_fuzz)
# The targets that take a plug-in session, a server or a script run for each input:
# thousands of executions a second rather than hundreds of thousands. scripts/fuzz runs
# them to fuzz_slow_runs executions or fuzz_slow_seconds, whichever comes first.
fuzz_slow_targets=(web_session_fuzz web_session_standard_fuzz script_calls_fuzz qvcmi_request_fuzz
                   qvhost_script_fuzz)
fuzz_slow_runs=10000000
fuzz_slow_seconds=3600

# Configures and builds every target of the fuzz preset (clang, ASan + UBSan).
fuzz_build() {
  command -v clang++ >/dev/null || { echo "fuzz: clang++ is not installed (run scripts/setup)" >&2; return 1; }
  (cd "$fuzz_root" && cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "${QV_JOBS:-2}" >/dev/null)
}

# fuzz_run TARGET SECONDS LOG [libFuzzer options...]: runs TARGET for SECONDS on its
# working corpus (build-fuzz/corpus-TARGET), seeded from the corpus kept in the tree.
fuzz_run() {
  local target=$1 seconds=$2 log=$3
  shift 3
  local corpus="$fuzz_work/corpus-$target"
  mkdir -p "$corpus" "$fuzz_work/artifacts"
  "$fuzz_work/fuzz/$target" -max_total_time="$seconds" -max_len=4096 -timeout=20 \
    -artifact_prefix="$fuzz_work/artifacts/$target-" "$@" \
    "$corpus" "$fuzz_root/fuzz/corpus/$target" >"$log" 2>&1
}
