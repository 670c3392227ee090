// One library instance over the real engine bundle for a whole test binary (the first bundle
// loaded in a process stays loaded, so the binary starts the engine once), and profile CSDs
// for files.
#ifndef ENGINE_INSTANCE_H
#define ENGINE_INSTANCE_H

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tav-util/tav_instance.h"
#include "tav/tav_csd.h"
#include "tav/tav_if.h"
#include "test_profiles.h"
#include "tuvo/tuvo.h"

namespace tavtest {

struct EngineInstance {
  // Set before start() to run the instance over other doubles; start() fills in a plain memory
  // context and the default services for what is left unset, and stop() ends the memory
  // context with end_mem (the services stay the caller's).
  TMM_context* mem = nullptr;
  TOS_services* os = nullptr;
  void (*end_mem)(TMM_context*) = TMM_context_destroy;
  TER_Instance err{};
  tav_instance* inst = nullptr;
  tav_ext_fn_table ext{};
  tav_cticket_set_fn_table set{};
  tav_cticket_get_fn_table get{};
  tav_converter_fn_table conv{};
  tav_data_fn_table data{};
  std::string dir;
  tav_test_profile_set written{};

  bool start() {
    if (!mem) mem = TMM_context_create();
    if (!os) os = TOS_services_default();
    TER_init(&err, mem, nullptr, 106, 2, "test: ");
    inst = TAV_KV_initialise(&err, mem, os, TAV_TEST_ENGINE_BUNDLE, &ext, &set, &get, &conv, &data);
    if (!inst) return false;
    char tmpl[] = "/tmp/tav_cache_test_XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir = tmpl;
    return tav_test_write_profiles(dir.c_str(), &written) != 0;
  }

  void stop() {
    if (inst) TAV_terminate(inst);
    inst = nullptr;
    if (!dir.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
    end_mem(mem);
    mem = nullptr;
  }
};

// A profile-file CSD of the kind the driver builds.
struct FileCsd {
  Csd desc{};
  CsdPointer csd{};
  std::string path;
  FileCsd(const std::string& p, uint32_t id) : path(p) {
    desc.csd_Type = TAV_CSD_TYPE_PROFILE_FILE;
    desc.csd_DefaultIntent = 8;
    csd.cp_Csd = &desc;
    csd.cp_ProfileName = path.data();
    csd.cp_Id = id;
  }
  FileCsd(const FileCsd&) = delete;
  FileCsd& operator=(const FileCsd&) = delete;
};

}  // namespace tavtest

#endif
