// Runs a table of private-profile read and write cases, then the file operations,
// through the platform layer in the current directory and prints one line per case. Built natively
// against our POSIX profile functions and with mingw against the real Win32 ones, so the two
// outputs can be compared. The plug-in's profile write is its own on both builds: under Win32 a
// write case prints what WritePrivateProfileStringA itself writes, and says so when the
// plug-in's write of the same value gave other bytes. Rows where Wine is known to differ from
// Windows carry the Windows answer and are printed with a leading '~', so a comparison can leave
// them out.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using qv::platform::PathSeparator;

// ReadResult's buffer has this size, so no row may give a larger buffer_size: the reader is told
// the row's size, not the real one, and could write past the end.
constexpr uint32_t kBufferSize = 256;
constexpr size_t kDirectorySize = 1024;

// How main runs a row. kRead and kWrite use case.ini in the current directory. kReadBare puts the
// file in the Windows directory and asks for it by name alone, and kReadWinIni does the same with
// WIN.INI through the call that takes no file name. The last two kinds read, change the file, then
// read again: one through PrivateProfileWrite, the other by replacing the whole file with plain
// file output.
enum class Kind { kRead, kWrite, kReadBare, kReadWinIni, kReadAfterWrite, kReadAfterRewrite };

struct Case {
  const char* name;
  Kind kind;
  const char* before;    // file content; null: no file
  // Content with a NUL inside needs a length here. With 0 the content is measured by strlen, which
  // would stop at the NUL and drop the lines behind it.
  size_t before_length;  // 0: up to the NUL
  const char* section;
  const char* key;
  // kReadAfterWrite uses it both as the default and as the value written, and kReadAfterRewrite as
  // the complete new file content.
  const char* value;     // default for reads, value for writes
  // At most kBufferSize. Write rows put 0 here, since no read uses it.
  uint32_t buffer_size;  // reads
  // For rows where Wine differs from Windows: the Windows answer (a read's value, or a
  // write's file bytes). Null for every other row.
  const char* windows_answer;
};

// Fills two fields of Case, before and before_length, so a row that uses it has one initializer
// fewer to the eye than the struct has members. Rows without a file, or with a NUL in the content,
// write both fields out.
#define T(s) s, 0
// Rows don't depend on each other, because main removes the file before and after each one. Where
// digits follow an escape, the literal is split in two: "\xa0" "80" written together would be read
// as one long hex escape, and "\0" "34" as the single octal escape \034.
const Case kCases[] = {
    {"read_case_insensitive", Kind::kRead, T("[core]\r\nSCORE=80\r\n"), "CORE", "score", "",
     kBufferSize, nullptr},
    // Keys that the reader searches for by their digits, and keys that it looks for line
    // by line: the text of a key elsewhere in a line, in a later section, or as the start
    // of a longer key is no entry of it.
    {"read_key_text_in_a_value_first", Kind::kRead, T("[O]\r\nx=J_Score.12=5\r\nJ_Score.12=90\r\n"),
     "O", "J_Score.12", "d", kBufferSize, nullptr},
    {"read_key_after_the_section", Kind::kRead, T("[O]\r\na=1\r\n  [P]\r\nJ_Score.12=90\r\n"), "O",
     "J_Score.12", "d", kBufferSize, nullptr},
    {"read_digit_key_blanks_and_case", Kind::kRead, T("[O]\r\nq=1\r\n \tj_score.12 = 7\r\n"), "O",
     "J_SCORE.12", "d", kBufferSize, nullptr},
    {"read_digit_key_longer_first", Kind::kRead,
     T("[O]\r\nJ_Score.123=1\r\nJ_Score.12x=3\r\nJ_Score.12=2\r\n"), "O", "J_Score.12", "d",
     kBufferSize, nullptr},
    {"read_digit_key_lone_cr_lines", Kind::kRead, T("[O]\rJ_ID.12=a\rJ_Score.12=4\r"), "O",
     "J_Score.12", "d", kBufferSize, nullptr},
    {"read_digit_key_lf_lines", Kind::kRead, T("[O]\nfoo=1\nJ_Score.12=5\n[P]\nJ_Score.12=6\n"),
     "O", "J_Score.12", "d", kBufferSize, nullptr},
    {"read_letter_key_after_longer_keys", Kind::kRead,
     T("[Core]\r\nScored=1\r\nxScore=2\r\n  score=6\r\n[Next]\r\nScore=7\r\n"), "Core", "Score",
     "d", kBufferSize, nullptr},
    {"read_letter_key_missing_before_next", Kind::kRead,
     T("[Core]\r\nScored=1\r\n[Next]\r\nScore=7\r\n"), "Core", "Score", "d", kBufferSize, nullptr},
    {"read_blanks_in_arguments", Kind::kRead, T("[Core]\r\nScore=80\r\n"), " Core ", " Score ", "",
     kBufferSize, nullptr},
    {"read_value_trimmed", Kind::kRead, T("[Core]\r\n  Score  =   80   \r\n"), "Core", "Score", "",
     kBufferSize, nullptr},
    {"read_blank_set_trimmed", Kind::kRead, T("[Core]\r\n\tScore\x1a=\v80\f\x1a\r\n"), "Core",
     "Score", "", kBufferSize, nullptr},
    {"read_nbsp_not_blank", Kind::kRead,
     T("[Core]\r\nScore=\xa0"
       "80\xa0\r\n"),
     "Core", "Score", "", kBufferSize, nullptr},
    {"read_blank_inside_key", Kind::kRead, T("[Core]\r\nmy key=1\r\n"), "Core", "mykey", "d",
     kBufferSize, nullptr},
    {"read_blank_inside_key_found", Kind::kRead, T("[Core]\r\nmy key=1\r\n"), "Core", "my key", "d",
     kBufferSize, nullptr},
    {"read_first_equals_splits", Kind::kRead, T("[Core]\r\na==b\r\n"), "Core", "a", "", kBufferSize,
     nullptr},
    {"read_double_quotes", Kind::kRead, T("[C]\r\nn=\"Doe, Jane\"\r\n"), "C", "n", "", kBufferSize,
     nullptr},
    {"read_single_quotes", Kind::kRead, T("[C]\r\nn='x'\r\n"), "C", "n", "", kBufferSize, nullptr},
    {"read_empty_quotes", Kind::kRead, T("[C]\r\nn=\"\"\r\n"), "C", "n", "d", kBufferSize, nullptr},
    {"read_lone_quote", Kind::kRead, T("[C]\r\nn=\"only\r\n"), "C", "n", "", kBufferSize, nullptr},
    {"read_closing_quote", Kind::kRead, T("[C]\r\nn=abc\"\r\n"), "C", "n", "", kBufferSize,
     nullptr},
    {"read_mixed_quotes", Kind::kRead, T("[C]\r\nn=\"x'\r\n"), "C", "n", "", kBufferSize, nullptr},
    {"read_no_inline_comment", Kind::kRead, T("[C]\r\nv=v ;c\r\n"), "C", "v", "", kBufferSize,
     nullptr},
    {"read_comment_line", Kind::kRead, T("[C]\r\n;k=1\r\nk=2\r\n"), "C", "k", "", kBufferSize,
     nullptr},
    {"read_line_without_equals", Kind::kRead, T("[C]\r\nk\r\n"), "C", "k", "d", kBufferSize,
     nullptr},
    {"read_empty_value", Kind::kRead, T("[C]\r\nk=\r\n"), "C", "k", "d", kBufferSize, nullptr},
    {"read_blank_value", Kind::kRead, T("[C]\r\nk=   \r\n"), "C", "k", "d", kBufferSize, nullptr},
    {"read_key_twice", Kind::kRead, T("[C]\r\nK=1\r\nk=2\r\n"), "C", "k", "", kBufferSize, nullptr},
    {"read_section_twice", Kind::kRead, T("[C]\r\na=1\r\n[C]\r\nb=2\r\n"), "C", "b", "d",
     kBufferSize, nullptr},
    {"read_comment_before_digit_key", Kind::kRead, T("[O]\r\n;J_Score.12=5\r\nJ_Score.12=90\r\n"),
     "O", "J_Score.12", "d", kBufferSize, nullptr},
    {"read_comment_of_digit_key_alone", Kind::kRead, T("[O]\r\n;J_Score.12=5\r\n"), "O",
     "J_Score.12", "d", kBufferSize, nullptr},
    {"read_comment_of_letter_key_alone", Kind::kRead, T("[C]\r\n ;Score=5\r\n"), "C", "Score", "d",
     kBufferSize, nullptr},
    {"read_header_trimmed", Kind::kRead, T("  [ Core ]  ; x\r\nk=1\r\n"), "Core", "k", "",
     kBufferSize, nullptr},
    {"read_header_to_last_bracket", Kind::kRead, T("[a]b]\r\nk=1\r\n"), "a]b", "k", "", kBufferSize,
     nullptr},
    {"read_unclosed_header", Kind::kRead, T("[A]\r\n[Bad\r\nk=1\r\n"), "A", "k", "", kBufferSize,
     nullptr},
    {"read_lf_endings", Kind::kRead, T("[A]\nx=0\nk=1\n"), "A", "k", "", kBufferSize, nullptr},
    {"read_cr_endings", Kind::kRead, T("[A]\rx=0\rk=1\r"), "A", "k", "", kBufferSize, nullptr},
    {"read_mixed_endings", Kind::kRead, T("[A]\r\n\n\r\rk=1\n\r"), "A", "k", "", kBufferSize,
     nullptr},
    {"read_nul_ends_line", Kind::kRead,
     "[A]\r\nk=12\0"
     "34\r\nj=5\r\n",
     20, "A", "k", "", kBufferSize, nullptr},
    {"read_after_nul_line", Kind::kRead,
     "[A]\r\nk=12\0"
     "34\r\nj=5\r\n",
     20, "A", "j", "", kBufferSize, nullptr},
    {"read_eight_bit", Kind::kRead, T("[A]\r\nk=\xe9\xff\r\n"), "A", "k", "", kBufferSize, nullptr},
    {"read_bom", Kind::kRead, T("\xef\xbb\xbf[A]\r\nk=1\r\n"), "A", "k", "d", kBufferSize, "d"},
    {"read_missing_file", Kind::kRead, nullptr, 0, "A", "k", "dflt", kBufferSize, nullptr},
    {"read_missing_section", Kind::kRead, T("[A]\r\nk=1\r\n"), "B", "k", "dflt", kBufferSize,
     nullptr},
    {"read_missing_key", Kind::kRead, T("[A]\r\nk=1\r\n"), "A", "j", "dflt", kBufferSize, nullptr},
    {"read_default_trailing_spaces", Kind::kRead, T("[A]\r\n"), "A", "k", "  d  ", kBufferSize,
     nullptr},
    {"read_default_quotes", Kind::kRead, T("[A]\r\n"), "A", "k", "\"q\"", kBufferSize, "\"q\""},
    {"read_buffer_cut", Kind::kRead, T("[A]\r\nk=123456\r\n"), "A", "k", "", 4, nullptr},
    {"read_buffer_one", Kind::kRead, T("[A]\r\nk=123456\r\n"), "A", "k", "", 1, nullptr},
    {"read_buffer_zero", Kind::kRead, T("[A]\r\nk=123456\r\n"), "A", "k", "", 0, nullptr},
    {"read_bare_name", Kind::kReadBare, T("[A]\r\nk=bare\r\n"), "A", "k", "", kBufferSize, nullptr},
    {"read_win_ini", Kind::kReadWinIni, T("[QvCases]\r\nk=win\r\n"), "QvCases", "k", "d",
     kBufferSize, nullptr},
    {"read_after_write", Kind::kReadAfterWrite, T("[A]\r\nk=1\r\n"), "A", "k", "2", kBufferSize,
     nullptr},
    {"read_after_rewrite", Kind::kReadAfterRewrite, T("[A]\r\nk=1\r\n"), "A", "k",
     "[A]\r\nk=22\r\n", kBufferSize, nullptr},
    {"write_creates_file", Kind::kWrite, nullptr, 0, "Core", "Score", "80", 0, nullptr},
    {"write_new_section", Kind::kWrite, T("[A]\r\nk=1\r\n"), "Core", "Score", "80", 0, nullptr},
    {"write_new_section_no_break", Kind::kWrite, T("[A]\r\nk=1"), "Core", "Score", "80", 0,
     nullptr},
    {"write_new_key", Kind::kWrite, T("[A]\r\nk=1\r\n[B]\r\nj=2\r\n"), "a", "New", "v", 0, nullptr},
    {"write_new_key_before_blanks", Kind::kWrite, T("[A]\r\nk=1\r\n\r\n[B]\r\nj=2\r\n"), "a", "New",
     "v", 0, "[A]\r\nk=1\r\nNew=v\r\n\r\n[B]\r\nj=2\r\n"},
    {"write_new_key_last_no_break", Kind::kWrite, T("[A]\r\nk=1"), "A", "j", "2", 0, nullptr},
    {"write_new_key_empty_section", Kind::kWrite, T("[A]\r\n[B]\r\n"), "A", "j", "2", 0, nullptr},
    {"write_existing_key", Kind::kWrite, T("[Core]\r\nLesson_Status=i\r\nX=1\r\n"), "core",
     "lesson_status", "passed", 0, nullptr},
    {"write_other_lines_kept", Kind::kWrite,
     T("; top\r\n[A]\r\n; c\r\nk = 1 \r\n\r\n[B]\r\n  j=2\r\n"), "A", "k", "5", 0,
     "; top\r\n[A]\r\n; c\r\nk =5\r\n\r\n[B]\r\n  j=2\r\n"},
    {"write_key_next_to_its_comment", Kind::kWrite, T("[A]\r\n;k=1\r\nk=2\r\n"), "A", "k", "5", 0,
     nullptr},
    {"write_key_of_a_comment", Kind::kWrite, T("[A]\r\n;k=1\r\n[B]\r\n"), "A", "k", "5", 0,
     nullptr},
    {"write_value_with_break", Kind::kWrite, T("[A]\r\n"), "A", "k", "a\r\nb", 0, nullptr},
    {"write_empty_value", Kind::kWrite, T("[A]\r\nk=1\r\n"), "A", "k", "", 0, nullptr},
    {"write_caller_spelling", Kind::kWrite, T("[a]\r\n"), "NewSec", "NewKey", "v", 0, nullptr},
};
#undef T

// Makes bytes printable on one line. Tabs and line breaks are escaped, so they can't be mistaken
// for the tabs between output columns or the end of a row, and the backslash is escaped so that a
// real one differs from an escape. "k=1\r\n" gives k=1\x0d\x0a.
std::string Escaped(std::string_view bytes) {
  std::string out;
  // The loop variable is unsigned on purpose: where char is signed, 0xe9 would reach snprintf as a
  // negative int and print as ffffffe9, cut to the size of hex.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

std::string Join(const std::string& directory, const char* name) {
  std::string path = directory;
  // A directory that already ends with a separator, such as a drive root, gets no second one, and
  // an empty directory gives the bare name.
  if (!path.empty() && path.back() != PathSeparator()) path += PathSeparator();
  return path.append(name);
}

// Binary mode keeps the bytes exact. In text mode Windows would turn each "\n" into "\r\n", and
// the rows about line ends would test other content than they state. A failure to open or write is
// not reported to the caller.
void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The marker tells a file that can't be opened from an empty one, which gives "". main also
  // relies on it to know whether there was a WIN.INI to put back.
  if (!in) return "<none>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Performs the row's read and gives the escaped value, a tab and the count the call returned. For
// kReadWinIni the file argument is not used, because that call takes no file name.
std::string ReadResult(const Case& c, const std::string& file) {
  char buffer[kBufferSize];
  // The fill shows what the call left alone: a '#' in the output is a byte the read did not write.
  // The NUL in the last byte ends the string even if the call writes nothing at all.
  std::memset(buffer, '#', sizeof buffer);
  buffer[kBufferSize - 1] = '\0';
  uint32_t n = 0;
  if (c.kind == Kind::kReadWinIni) {
    n = qv::platform::WindowsProfileRead(c.section, c.key, c.value, buffer, c.buffer_size);
  } else {
    n = qv::platform::PrivateProfileRead(c.section, c.key, c.value, buffer, c.buffer_size,
                                         file.c_str());
  }
  // With a size of 0 the call has no room even for a NUL, so the buffer isn't taken as a string.
  // Its first byte is shown instead, and <untouched:#> means that nothing was written there.
  const std::string value =
      c.buffer_size == 0 ? std::string("<untouched:") + buffer[0] + ">" : std::string(buffer);
  return Escaped(value) + "\t" + std::to_string(n);
}

// The file operations of the platform layer, one line each: the call's answer, the
// file's bytes afterwards, and how many files the directory holds (a replacement
// leaves no file of its own behind; the lock file that the Win32 writes keep in a folder,
// ".qvlock", is not counted).
void RunFileCases(const std::string& here) {
  namespace platform = qv::platform;
  const std::string file = Join(here, "file.dat");
  // Counts the regular files of the whole directory, not just those made here, so two outputs
  // agree only if both runs start in directories with equally many files. A temporary file left
  // over by a call raises the number from that line on.
  auto entries = [&here] {
    int files = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(here)) {
      files += entry.is_regular_file() && entry.path().filename() != ".qvlock" ? 1 : 0;
    }
    return std::to_string(files);
  };
  // The platform call is an argument, so it has finished before the body reads the file back and
  // counts the directory.
  auto line = [&](const char* name, bool ok) {
    std::printf("%s\t%s\t%s\t%s\n", name, ok ? "ok" : "failed", Escaped(ReadFile(file)).c_str(),
                entries().c_str());
  };
  std::error_code ignored;
  fs::remove(file, ignored);

  // The calls form one sequence on one file, and each starts from what the previous one left, so
  // moving or adding a step changes the lines after it. If the second create is refused as named,
  // the append turns "abc\r\n" into "abc\r\ndef".
  line("file_create_new", platform::FileCreate(file.c_str(), "abc\r\n"));
  line("file_create_existing_refused", platform::FileCreate(file.c_str(), "other"));
  line("file_append", platform::FileAppend(file.c_str(), "def"));
  uint64_t size = 0;
  // After the steps above, the size should be 8: five bytes from the create and three from the
  // append. It starts at 0, so a defined number is printed even if the call leaves it unset.
  const bool exists = platform::FileExists(file.c_str(), &size);
  // The cast matches %llu, because uint64_t is unsigned long on some platforms and unsigned long
  // long on others.
  std::printf("file_exists_size\t%s\t%llu\n", exists ? "yes" : "no",
              static_cast<unsigned long long>(size));
  std::string content;
  const bool read = platform::FileReadAll(file.c_str(), content);
  std::printf("file_read_all\t%s\t%s\n", read ? "ok" : "failed", Escaped(content).c_str());
  line("file_replace_existing", platform::FileReplace(file.c_str(), "new\r\ntext"));
  line("file_replace_empty", platform::FileReplace(file.c_str(), ""));
  line("file_remove", platform::FileRemove(file.c_str()));
  line("file_remove_missing", platform::FileRemove(file.c_str()));
  // The file is gone at this point, so this line and the next show whether an append creates it.
  // The replacement after them starts from that same state.
  line("file_append_missing", platform::FileAppend(file.c_str(), "x"));
  std::printf("file_exists_missing\t%s\n", platform::FileExists(file.c_str()) ? "yes" : "no");
  line("file_replace_missing_creates", platform::FileReplace(file.c_str(), "made"));
  // Nothing here creates this directory. The two results are printed without the line helper,
  // which would show file.dat and not the path in question.
  const std::string nowhere = Join(Join(here, "no-such-dir"), "f.dat");
  std::printf("file_create_in_missing_dir\t%s\n",
              platform::FileCreate(nowhere.c_str(), "x") ? "ok" : "failed");
  std::printf("file_replace_in_missing_dir\t%s\n",
              platform::FileReplace(nowhere.c_str(), "x") ? "ok" : "failed");
  // Leaves no file.dat behind, so a second run in the same directory counts the same files.
  fs::remove(file, ignored);
}

}  // namespace

// Runs the table, then the file operations. The program judges nothing itself: it returns 0 even
// when rows print "failed", and the result lies in comparing two outputs. Only a Windows directory
// that can't be found ends it early with 1, since the bare-name and WIN.INI rows need a path in
// it.
int main() {
  const std::string here = fs::current_path().string();
  char windows_directory[kDirectorySize];
  if (qv::platform::WindowsDirectory(windows_directory, sizeof windows_directory) == 0) {
    std::printf("error\tno Windows directory\n");
    return 1;
  }
  // A full path is needed, because the Win32 profile functions look up a name without a directory
  // in the Windows directory.
  const std::string case_file = Join(here, "case.ini");
  for (const Case& c : kCases) {
    // A null before gives an empty view that is not written at all, whereas an empty string would
    // create an empty file.
    const std::string_view before =
        c.before == nullptr
            ? std::string_view()
            : std::string_view(c.before, c.before_length ? c.before_length : std::strlen(c.before));
    std::string file = case_file;
    if (c.kind == Kind::kReadBare) file = Join(windows_directory, "QVCASE.INI");
    if (c.kind == Kind::kReadWinIni) file = Join(windows_directory, "WIN.INI");
    // This may be the machine's real WIN.INI, so its bytes are kept before the removal below and
    // written back after the read. The other kinds use names of their own and save nothing.
    const std::string saved = c.kind == Kind::kReadWinIni ? ReadFile(file) : std::string();
    std::error_code ignored;
    // A file left by an interrupted run would otherwise be the starting point of rows that expect
    // none, such as write_creates_file.
    fs::remove(file, ignored);
    if (c.before != nullptr) WriteFile(file, before);

    std::string result;
    switch (c.kind) {
      case Kind::kRead:
      case Kind::kReadWinIni:
        result = ReadResult(c, file);
        break;
      case Kind::kReadBare:
        // The file was written under its full path, but the call gets the name alone, so the value
        // is found only if the reader looks in the Windows directory itself.
        result = ReadResult(c, "QVCASE.INI");
        break;
      case Kind::kReadAfterWrite:
        // The first result is dropped. The read is there so that the reader has already seen the
        // old content: if it kept any of that, the second read would show the old 1 and not the 2
        // just written.
        ReadResult(c, file);
        qv::platform::PrivateProfileWrite(c.section, c.key, c.value, file.c_str());
        result = ReadResult(c, file);
        break;
      case Kind::kReadAfterRewrite:
        ReadResult(c, file);
        // Changes the file without going through the platform layer, so its profile write can't
        // tell the reader about it. The file grows from 10 to 11 bytes, as k=1 becomes k=22.
        WriteFile(file, c.value);
        // The row's value is file content here, so the second read gets a copy of the row with an
        // empty default. Otherwise a key that isn't found would print the whole file text as its
        // value.
        result = ReadResult(
            Case{c.name, c.kind, nullptr, 0, c.section, c.key, "", kBufferSize, nullptr}, file);
        break;
      case Kind::kWrite: {
#if defined(_WIN32)
        // Both writers start from the same bytes, each in its own file. The row prints the Win32
        // result, and the plug-in's is added only where the two differ.
        const std::string ours = file + ".ours";
        fs::remove(ours, ignored);
        if (c.before != nullptr) WriteFile(ours, before);
        const bool ours_ok =
            qv::platform::PrivateProfileWrite(c.section, c.key, c.value, ours.c_str());
        const bool ok = ::WritePrivateProfileStringA(c.section, c.key, c.value, file.c_str()) != 0;
        result = std::string(ok ? "ok" : "failed") + "\t" + Escaped(ReadFile(file));
        const std::string ours_result =
            std::string(ours_ok ? "ok" : "failed") + "\t" + Escaped(ReadFile(ours));
        // Rows with a Windows answer skip the comparison: under Wine the system's write is known
        // to differ there, so a difference would say nothing about the plug-in.
        if (c.windows_answer == nullptr && ours_result != result) {
          result += "\tthe plug-in's write differs: " + ours_result;
        }
        fs::remove(ours, ignored);
#else
        const bool ok = qv::platform::PrivateProfileWrite(c.section, c.key, c.value, file.c_str());
        result = std::string(ok ? "ok" : "failed") + "\t" + Escaped(ReadFile(file));
#endif
        break;
      }
    }
    // Puts the earlier WIN.INI back. If there was none, the row's file is removed like that of the
    // other kinds, which also keeps case.ini out of the file counts of RunFileCases.
    if (c.kind == Kind::kReadWinIni && saved != "<none>") {
      WriteFile(file, saved);
    } else {
      fs::remove(file, ignored);
    }
    std::printf("%s%s\t%s\n", c.windows_answer != nullptr ? "~" : "", c.name, result.c_str());
    // A second line, marked '=', gives the expected Windows answer under the same name. For a read
    // it holds the value alone, without the count that the '~' line has, as in "=read_bom", a tab
    // and "d".
    if (c.windows_answer != nullptr) {
      std::printf("=%s\t%s\n", c.name, Escaped(c.windows_answer).c_str());
    }
  }
  RunFileCases(here);
  return 0;
}
