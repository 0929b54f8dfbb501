#pragma once
// Where a call came from, taken as a defaulted argument: `CallSite where =
// CallSite::current()` records the caller's file, line and function.
//
// Used instead of std::source_location because Debian's clang (which builds
// the fuzz targets) cannot compile the standard library's version; the
// compiler built-ins behind this one exist in both GCC and clang.

namespace valdrin {

class CallSite {
 public:
  static constexpr CallSite current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                    const char* function = __builtin_FUNCTION()) {
    return CallSite(file, line, function);
  }

  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }
  constexpr const char* function_name() const { return function_; }

 private:
  constexpr CallSite(const char* file, unsigned line, const char* function)
      : file_(file), line_(line), function_(function) {}

  const char* file_;
  unsigned line_;
  const char* function_;
};

}  // namespace valdrin
