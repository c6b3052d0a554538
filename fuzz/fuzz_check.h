#pragma once

// The check every fuzz target uses for the rules it holds the code to: a broken
// rule prints what was expected and aborts, which libFuzzer reports as a crash
// and keeps the input that caused it. The line goes to standard output as well,
// since a target whose code logs runs with standard error closed.

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      for (std::FILE* out : {stdout, stderr}) {                                          \
        std::fprintf(out, "%s:%d: rule broken: %s\n", __FILE__, __LINE__, #condition); \
        std::fflush(out);                                                                \
      }                                                                                  \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)
