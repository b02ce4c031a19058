// Calls of this program to the functions it imports from DLLs, turned to
// functions of a test's own while it runs: for the tests that see from
// outside which thread reads, and how.

#ifndef TINDRAFEL_TEST_PROGRAM_IMPORTS_WIN32_H_
#define TINDRAFEL_TEST_PROGRAM_IMPORTS_WIN32_H_

#include <windows.h>

/// Has every call of this program to its import `name` call `replacement`
/// instead while it lives: the entry of its table of imports is replaced.
/// Calls made inside the DLLs are left as they were.
class ImportReplaced {
 public:
  /// Throws when the program imports no function `name`.
  ImportReplaced(const char* name, const void* replacement);
  ~ImportReplaced();
  ImportReplaced(const ImportReplaced&) = delete;
  ImportReplaced& operator=(const ImportReplaced&) = delete;

  /// The function that the program called before.
  const void* original() const { return reinterpret_cast<const void*>(original_); }

 private:
  void put(ULONG_PTR function);

  ULONG_PTR* entry_ = nullptr;
  ULONG_PTR original_ = 0;
};

#endif  // TINDRAFEL_TEST_PROGRAM_IMPORTS_WIN32_H_
