#pragma once
// One-time initialisation.
//
// The project uses the language's own tools and adds no wrapper:
//  - a process-wide object made on first use is a function-local static
//    (`static Logger& shared() { static Logger logger; return logger; }`); the
//    language makes its construction thread-safe and runs it once;
//  - one-time work that is not the making of an object, or that must be
//    retried if it throws, uses std::once_flag with std::call_once.
// Objects that must survive static destruction because detached threads may
// still use them at exit are made with `new` and never deleted.

#include <mutex>
