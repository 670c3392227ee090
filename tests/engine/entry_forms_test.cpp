// The bundle's two entry forms: it exports exactly the engine table's entries in the context
// form and in the global form (and the two diagnostic calls of its grid kernels, outside the
// table), and the global forms work over one process-wide context made by KCSInitialize and
// ended by KCSTerminate.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kcs/kcs_entries.h"
#include "oracle.h"

using namespace kvt;

namespace {

// The functions the bundle's dynamic symbol table defines, read from the ELF file itself
// (no tool is run: a process spawned while the bundle is loaded upsets the leak checker).
std::set<std::string> bundle_exports() {
  std::set<std::string> names;
  const std::vector<unsigned char> f = tav_test_file_bytes(bundle_executable().c_str());
  if (f.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr eh;
  std::memcpy(&eh, f.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return names;
  auto section = [&](size_t i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, f.data() + eh.e_shoff + i * eh.e_shentsize, sizeof sh);
    return sh;
  };
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr sym = section(i);
    if (sym.sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr str = section(sym.sh_link);
    for (size_t k = 0; k < sym.sh_size / sizeof(Elf64_Sym); ++k) {
      Elf64_Sym s;
      std::memcpy(&s, f.data() + sym.sh_offset + k * sizeof s, sizeof s);
      if (s.st_shndx != SHN_UNDEF && ELF64_ST_TYPE(s.st_info) == STT_FUNC)
        names.insert(reinterpret_cast<const char*>(f.data() + str.sh_offset + s.st_name));
    }
  }
  return names;
}

TEST(EngineEntryForms, TheBundleExportsTheTableEntriesInBothFormsTheDiagnosticCallsAndNothingElse) {
  std::set<std::string> want;
#define KVT_TABLE_NAME(index, Name) want.insert(#Name);
  KCS_ENGINE_TABLE(KVT_TABLE_NAME)
#undef KVT_TABLE_NAME
  want.erase("KCSGSetKLVXSModule");  // the library's own module selection
#define KVT_GLOBAL_NAME(Ctx, Global, P, A) want.insert(#Global);
  KCS_FOR_EACH_ENGINE_PAIR(KVT_GLOBAL_NAME)
#undef KVT_GLOBAL_NAME
  want.insert("KCSInitialize");
  want.insert("KCSTerminate");
  ASSERT_EQ(want.size(), 64u);
  // The grid kernels' diagnostic calls (kv/kv_grid_diag.h), which the library never calls.
  want.insert("KVGridSelectKernels");
  want.insert("KVGridGetReport");
  EXPECT_EQ(bundle_exports(), want);
}

template <class Fn>
Fn* global(const char* name) {
  Fn* f = reinterpret_cast<Fn*>(dlsym(api().module, name));
  EXPECT_NE(f, nullptr) << name;
  return f;
}

TEST(EngineEntryForms, GlobalFormsInitialiseOpenMatchAndTerminate) {
  auto* init = global<kcsFn_KCSInitialize>("KCSInitialize");
  auto* term = global<kcsFn_KCSTerminate>("KCSTerminate");
  auto* open = global<kcsFn_KCSOpenProfile>("KCSOpenProfile");
  auto* validate = global<kcsFn_KCSValidateProfile>("KCSValidateProfile");
  auto* info = global<kcsFn_KCSGetProfileInfo>("KCSGetProfileInfo");
  auto* close = global<kcsFn_KCSCloseProfile>("KCSCloseProfile");
  auto* create =
      global<kcsFn_KCSCreateColorMatchingXformFromProfileHandles>("KCSCreateColorMatchingXformFromProfileHandles");
  auto* match = global<kcsFn_KCSMatchColors>("KCSMatchColors");
  auto* match_pixmap = global<kcsFn_KCSMatchPixmap>("KCSMatchPixmap");
  auto* dispose = global<kcsFn_KCSDisposeXform>("KCSDisposeXform");
  ASSERT_TRUE(init && term && open && validate && info && close && create && match && match_pixmap && dispose);

  kcsProfileDescriptor src = path_descriptor(lcms_srgb_path());
  kcsProfileDescriptor dst = path_descriptor(written_profiles().cmyk_lut);
  void* hs = nullptr;
  // No process-wide context yet: the global forms find none.
  EXPECT_EQ(open(&src, &hs, KCS_OPEN_MODE_READ), kcsErrInternal);
  EXPECT_EQ(hs, nullptr);
  EXPECT_EQ(term(), kcsSuccess);
  kcsInitInfo bad = {};
  bad.apiVersion = 0x02000000;
  EXPECT_EQ(init(&bad), kcsErrBadParameter);
  EXPECT_EQ(init(nullptr), kcsErrBadParameter);

  kcsInitInfo ii = {};
  ii.apiVersion = KCS_API_VERSION;
  ASSERT_EQ(init(&ii), kcsSuccess);
  ASSERT_EQ(init(&ii), kcsSuccess);  // nested: counted, the same context
  void* hd = nullptr;
  ASSERT_EQ(open(&src, &hs, KCS_OPEN_MODE_READ), kcsSuccess);
  ASSERT_EQ(open(&dst, &hd, KCS_OPEN_MODE_READ), kcsSuccess);
  EXPECT_EQ(open(&src, &hs, 2), kcsErrBadParameter) << "only the read mode exists";
  EXPECT_EQ(validate(hs), kcsSuccess);
  kcsProfileInfo pi = {};
  EXPECT_EQ(info(hd, &pi), kcsSuccess);
  EXPECT_EQ(pi.dataColorSpace, 0x434D594Bu);  // 'CMYK'
  // The handles belong to the process-wide context, not to any other.
  Engine other;
  EXPECT_EQ(api().KCS_ValidateProfile(other.ctx(), hs), kcsErrBadParameter);

  unsigned char* x = nullptr;
  ASSERT_EQ(create(hs, hd, nullptr, &x, nullptr, 0, 0x500, 1), kcsSuccess);
  EXPECT_EQ(close(hs), kcsSuccess);
  EXPECT_EQ(close(hd), kcsSuccess);
  constexpr uint32_t kN = 64;
  const std::vector<uint16_t> in16 = samples16(3, kN, 5);
  const std::vector<uint8_t> in8 = samples8(3, kN, 5);
  std::vector<uint16_t> want16(kN * 4);
  std::vector<uint8_t> want8(kN * 4), got8(kN * 4);
  cmsHTRANSFORM t16 = oracle(lcms_srgb_path(), written_profiles().cmyk_lut, "", 0x500, 1, TYPE_RGB_16, TYPE_CMYK_16);
  cmsHTRANSFORM t8 = oracle(lcms_srgb_path(), written_profiles().cmyk_lut, "", 0x500, 1, TYPE_RGB_8, TYPE_CMYK_8);
  cmsDoTransform(t16, in16.data(), want16.data(), kN);
  cmsDoTransform(t8, in8.data(), want8.data(), kN);
  cmsDeleteTransform(t16);
  cmsDeleteTransform(t8);
  kcsColor16 colours[kN] = {};
  for (uint32_t i = 0; i < kN; ++i) std::memcpy(colours[i].ch, &in16[i * 3], 6);
  ASSERT_EQ(match(x, colours, colours, kN), kcsSuccess);
  for (uint32_t i = 0; i < kN; ++i)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(colours[i].ch[c], want16[i * 4 + c]) << i << "," << c;
  kcsPixmap a = interleaved<kcsPixmap>(const_cast<uint8_t*>(in8.data()), 3, 8, 0, kN, 1, kN * 3);
  kcsPixmap b = interleaved<kcsPixmap>(got8.data(), 4, 8, 0, kN, 1, kN * 4);
  ASSERT_EQ(match_pixmap(x, &a, &b, nullptr, 0), kcsSuccess);
  EXPECT_EQ(got8, want8);

  EXPECT_EQ(term(), kcsSuccess);  // balances the nested call only
  EXPECT_EQ(dispose(x), kcsSuccess);
  EXPECT_EQ(term(), kcsSuccess);  // ends the context
  EXPECT_EQ(open(&src, &hs, KCS_OPEN_MODE_READ), kcsErrInternal);
  // A new process-wide context starts clean.
  ASSERT_EQ(init(&ii), kcsSuccess);
  EXPECT_EQ(dispose(x), kcsErrBadParameter);
  EXPECT_EQ(term(), kcsSuccess);
}

}  // namespace
