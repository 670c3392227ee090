// Writes the seed tickets of fuzz_cticket_deserialise: the ticket that uses every setter
// (tests/serialise/cticket_full.h) for each flag pair, over the Debian fixture profiles with a
// CMYK printer profile by path, and over RGB profiles small enough to embed whole; a render and
// output ticket; a ticket with RGB-to-gray modes without a CSD and an illuminant by
// temperature.  The named-colour profile the tickets name is written to the path given.
//   make_cticket_seeds <seed folder> <named-colour profile path>
#include <cstdio>
#include <string>
#include <vector>

#include "cticket_full.h"
#include "fuzz_support.h"
#include "tav-de/tav_de_cticket.h"
#include "tav/tav_if.h"
#include "test_profiles.h"
#include "tuvo/tuvo.h"

namespace {

struct Space {
  Csd d{};
  CsdPointer p{};
  std::string path;
  std::string names[2] = {"Spot A", "Spot B"};
  Space() { p.cp_Csd = &d; }
};

std::vector<Space*> spaces;

CsdPointer* validated(tav_instance* inst, Space* s) {
  spaces.push_back(s);
  TER_Instance err;
  TER_init(&err, nullptr, nullptr, 106, 2, "");
  uint8_t valid = 0;
  if (!tav_validate_csd(inst, &s->p, &err, &valid) || !valid) {
    std::fprintf(stderr, "make_cticket_seeds: a CSD is not valid: %s\n", TER_error_message(&err));
    std::exit(1);
  }
  return &s->p;
}
CsdPointer* file(tav_instance* inst, const char* path) {
  auto* s = new Space;
  s->path = path;
  s->d.csd_Type = TAV_CSD_TYPE_PROFILE_FILE;
  s->d.csd_DefaultIntent = 1;
  s->p.cp_ProfileName = s->path.data();
  return validated(inst, s);
}
CsdPointer* analytical(tav_instance* inst, int32_t type) {
  auto* s = new Space;
  s->d.csd_Type = TAV_CSD_TYPE_ANALYTICAL;
  s->d.csd_AnalyticalCs = tav_an_cs{type, {0.9642f, 1.0f, 0.82491f}, {0, 0, 0}, -128, 127, -128, 127};
  return validated(inst, s);
}
CsdPointer* device(tav_instance* inst, uint32_t tnc) {
  auto* s = new Space;
  s->d.csd_Type = TAV_CSD_TYPE_NONCOLORIMETRIC;
  s->d.csd_TncFormat = tnc;
  return validated(inst, s);
}
CsdPointer* named_channels(tav_instance* inst) {
  auto* s = new Space;
  s->d.csd_Type = TAV_CSD_TYPE_NAMED_CHANNELS;
  s->d.csd_NumNamedChans = 2;
  for (int i = 0; i < 2; ++i) s->p.cp_ChannelNames[i] = s->names[i].data();
  return validated(inst, s);
}

void write_seed(tav_cticket* t, uint8_t full, uint8_t embed, const std::string& file) {
  std::vector<uint8_t> bytes;
  TIO_stream* sink = nullptr;
  if (TIO_open_sink(tav_fuzz::append_to, &bytes, nullptr, &sink) != 0 || !tav_cticket_serialise(t, sink, full, embed)) {
    std::fprintf(stderr, "make_cticket_seeds: %s not written: %s\n", file.c_str(), TER_error_message(t->err));
    std::exit(1);
  }
  TIO_close(sink);
  FILE* f = std::fopen(file.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "make_cticket_seeds: cannot write %s\n", file.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_cticket_seeds <seed folder> <named-colour profile path>\n");
    return 2;
  }
  const std::string dir = argv[1];
  if (!tav_test_write_named_cmyk_profile(argv[2])) {
    std::fprintf(stderr, "make_cticket_seeds: cannot write %s\n", argv[2]);
    return 1;
  }
  tav_fuzz::Started engine;
  tav_instance* inst = engine.inst;
  TMM_context* mem = engine.mem;
  TER_Instance& err = engine.err;

  // The printer set (a CMYK profile by path), and an RGB set whose profiles embed within
  // libFuzzer's input size.
  for (const bool printer : {true, false}) {
    tser::Csds c;
    c.rgb = file(inst, tav_test_fixture_path(TAV_FIXTURE_SRGB));
    c.cmyk = printer ? file(inst, tav_test_fixture_path(TAV_FIXTURE_DEFAULT_CMYK)) : device(inst, TAV_CSD_TNC_CMYK);
    c.gray = file(inst, tav_test_fixture_path(TAV_FIXTURE_GRAY));
    c.named = named_channels(inst);
    c.render = printer ? file(inst, tav_test_fixture_path(TAV_FIXTURE_DEFAULT_CMYK))
                       : file(inst, tav_test_fixture_path(TAV_FIXTURE_COLORD_SRGB));
    c.output = c.render;
    c.override_sim = analytical(inst, TAV_AN_CS_LAB);
    c.rgb_sim = file(inst, tav_test_fixture_path(TAV_FIXTURE_ADOBE_RGB));
    c.cmyk_sim = device(inst, TAV_CSD_TNC_CMYK);
    c.post_sim = analytical(inst, TAV_AN_CS_SRGB);
    c.gray_preserve_render = device(inst, TAV_CSD_TNC_GRAY);
    c.device_rgb = analytical(inst, TAV_AN_CS_SRGB);
    c.named_profile = argv[2];
    std::string failed;
    tav_cticket* t = tser::make_full_ticket(inst, mem, &err, c, 0, &failed);
    if (!t || !failed.empty()) {
      std::fprintf(stderr, "make_cticket_seeds: %s\n", failed.c_str());
      return 1;
    }
    const std::string name = dir + (printer ? "/printer" : "/rgb");
    for (uint8_t full : {0, 1})
      for (uint8_t embed : {0, 1})
        if (!printer || !embed)
          write_seed(t, full, embed, name + "_full" + char('0' + full) + "_embed" + char('0' + embed) + ".tkt");
    if (printer) {
      // Modes without a CSD, the illuminant by temperature with the list all 1.
      tav_cticket_set_rgb_to_mono_params(t, nullptr, 2, 1, 0, 2);
      tav_cticket_set_render_space_illum(t, nullptr, 0, 1, 0, 0, 0, 0, 5000, 80.0f);
      write_seed(t, 1, 0, name + "_variant.tkt");
    }
    tav_cticket_release(t);
  }
  {
    const uint32_t intents[4] = {1, 1, 1, 1};
    tav_cticket* t = nullptr;
    CsdPointer* cmyk = file(inst, tav_test_fixture_path(TAV_FIXTURE_DEFAULT_CMYK));
    if (!tav_cticket_new(inst, mem, &err, nullptr, nullptr, nullptr, nullptr, cmyk, intents, 0, 0, 8, 0, 0, cmyk, 8, 0,
                         0, 0, 0, 0, 0, 0, 0, 0, 0, &t))
      return 1;
    write_seed(t, 0, 0, dir + "/render_output.tkt");
    tav_cticket_release(t);
  }
  TAV_terminate(inst);
  TMM_context_destroy(mem);
  for (Space* s : spaces) delete s;
  std::printf("make_cticket_seeds: seeds in %s\n", dir.c_str());
  return 0;
}
