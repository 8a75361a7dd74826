#include "FileVersion.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace zul {
namespace {

constexpr const char* kSection = ".zul_version";

bool ReadAt(std::ifstream& in, uint64_t offset, void* out, size_t size) {
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
  return static_cast<size_t>(in.gcount()) == size;
}

// Accepts exactly four decimal numbers of 0..65535 joined by dots.
bool IsVersionText(const std::string& s) {
  int parts = 0;
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = i;
    unsigned long value = 0;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9' && j - i < 6) value = value * 10 + (s[j++] - '0');
    if (j == i || value > 65535) return false;
    ++parts;
    if (j == s.size()) break;
    if (s[j] != '.') return false;
    i = j + 1;
  }
  return parts == 4;
}

}  // namespace

std::string GetFileVersion(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  Elf64_Ehdr eh{};
  if (!ReadAt(in, 0, &eh, sizeof eh)) return "";
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return "";
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum) return "";
  if (eh.e_shnum > 4096) return "";

  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  if (!ReadAt(in, eh.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) return "";
  const Elf64_Shdr& names = sections[eh.e_shstrndx];
  if (names.sh_size == 0 || names.sh_size > (1u << 20)) return "";
  std::string strtab(names.sh_size, '\0');
  if (!ReadAt(in, names.sh_offset, strtab.data(), strtab.size())) return "";

  for (const auto& sh : sections) {
    if (sh.sh_name >= strtab.size() || std::strcmp(strtab.c_str() + sh.sh_name, kSection) != 0) continue;
    if (sh.sh_type == SHT_NOBITS || sh.sh_size == 0 || sh.sh_size > 64) return "";
    std::string text(sh.sh_size, '\0');
    if (!ReadAt(in, sh.sh_offset, text.data(), text.size())) return "";
    text.resize(std::strlen(text.c_str()));
    return IsVersionText(text) ? text : "";
  }
  return "";
}

}  // namespace zul
