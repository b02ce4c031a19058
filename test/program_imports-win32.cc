/*
 * Walks the PE headers of the running executable in memory to the import table slot that holds a
 * function's address, and swaps that address. The constructor saves the old pointer before put()
 * writes the new one, and the destructor puts the saved one back, so two replacements of one name
 * must end in reverse order.
 */
#include "program_imports-win32.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

/// The entry of this program's table of imports through which it calls
/// `name`, or null.
ULONG_PTR* import_entry(const char* name) {
  auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* dll = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       dll->Name != 0; ++dll) {
    // The names, and beside them the entries the loader filled in.
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + dll->OriginalFirstThunk);
    auto* entries = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
    // Both tables run in step, so the index of a name is also that of its address.
    for (; names->u1.AddressOfData != 0; ++names, ++entries) {
      // An import by ordinal has no name to compare.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
        continue;
      const auto* by_name =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), name) == 0)
        return &entries->u1.Function;
    }
  }
  return nullptr;
}

}  // namespace

ImportReplaced::ImportReplaced(const char* name, const void* replacement)
    : entry_(import_entry(name)) {
  // Throwing here keeps the destructor from running, so put() never gets a null entry.
  if (entry_ == nullptr)
    throw std::runtime_error(std::string("the program imports no ") + name);
  original_ = *entry_;
  put(reinterpret_cast<ULONG_PTR>(replacement));
}

ImportReplaced::~ImportReplaced() { put(original_); }

void ImportReplaced::put(ULONG_PTR function) {
  DWORD protection = 0;
  VirtualProtect(entry_, sizeof *entry_, PAGE_READWRITE, &protection);
  // The exchange is atomic: a thread calling meanwhile gets the old or the new function.
  InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(entry_),
                             reinterpret_cast<PVOID>(function));
  // The call needs somewhere to store the previous protection, so the variable serves twice.
  VirtualProtect(entry_, sizeof *entry_, protection, &protection);
}
