// Serialised colour tickets on the real engine bundle, through the caller tables: a ticket that
// uses every setter, written (with and without embedded profiles) and read back, converts
// photographs of the libjxl-testdata package exactly as the original does, through pre-render
// converters of three object types and two families and the post-render converter; flipping any
// bit of its bytes either fails the read with every block given back or gives a ticket that
// writes back as it reads.
#include <png.h>

#include <cstring>

#include "conv_fixture.h"
#include "cticket_fixture.h"
#include "tav/tav_fn_types.h"

namespace {

using cvt::ConvTest;
using cvt::Held;

constexpr const char* kPhoto = "/usr/share/libjxl-testdata/external/wesaturate/500px/cvo9xd_keong_macan_srgb8.png";
constexpr const char* kGrayPhoto =
    "/usr/share/libjxl-testdata/external/wesaturate/500px/cvo9xd_keong_macan_grayscale.png";

// A PNG's pixels as 8-bit RGB or gray (libpng's own conversion); empty when it cannot be read.
struct Image {
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> pixels;
};
Image load_png(const char* path, bool gray) {
  Image im;
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path)) return im;
  png.format = gray ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  im.width = int(png.width);
  im.height = int(png.height);
  im.channels = gray ? 1 : 3;
  im.pixels.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, im.pixels.data(), 0, nullptr)) im.pixels.clear();
  png_image_free(&png);
  return im;
}

class TicketRoundTrip : public ConvTest {
 protected:
  void SetUp() override {
    ConvTest::SetUp();
    srgb = &space(fixture(TAV_FIXTURE_SRGB), 1);
    cmyk = &space(fixture(TAV_FIXTURE_DEFAULT_CMYK), 0);
    render = &space(fixture(TAV_FIXTURE_DEFAULT_CMYK), 0);
    output = &space(fixture(TAV_FIXTURE_DEFAULT_CMYK), 0);
    gray = &space(fixture(TAV_FIXTURE_GRAY), 3);
    adobe = &space(fixture(TAV_FIXTURE_ADOBE_RGB), 1);
  }

  tser::Csds csds() {
    tser::Csds c;
    c.rgb = srgb->csd();
    c.cmyk = cmyk->csd();
    c.gray = gray->csd();
    c.named = named_channels({"Spot A", "Spot B"}).csd();
    c.render = render->csd();
    c.output = output->csd();
    c.override_sim = analytical(TAV_AN_CS_LAB).csd();
    c.rgb_sim = adobe->csd();
    c.cmyk_sim = device(TAV_CSD_TNC_CMYK).csd();
    c.post_sim = analytical(TAV_AN_CS_SRGB).csd();
    c.gray_preserve_render = device(TAV_CSD_TNC_GRAY).csd();
    c.device_rgb = analytical(TAV_AN_CS_SRGB).csd();
    c.named_profile = env->written.named_cmyk;
    return c;
  }

  // The bitmap a converter makes of `src` (pixels of `in_chans` 8-bit samples), with its gray
  // result; empty when no converter was made.
  std::vector<uint8_t> convert(tav_cticket* t, tav_converter* c, const std::vector<uint8_t>& src, int w, int h,
                               int in_chans, int out_bytes, int32_t* gray_result) {
    std::vector<uint8_t> dst(size_t(w) * h * out_bytes);
    EXPECT_TRUE(tav_convert_bitmap(c, const_cast<uint8_t*>(src.data()), dst.data(), w * in_chans, w * out_bytes,
                                   nullptr, 0, 0, w, h, gray_result))
        << message(t);
    return dst;
  }

  // What the ticket's converters make of the photographs: RGB as an image and as graphics, gray
  // as line art, each to the render space, and the first result on to the output space.
  std::vector<std::vector<uint8_t>> conversions(tav_cticket* t, const Image& rgb, const Image& gray_image) {
    std::vector<std::vector<uint8_t>> out;
    const struct {
      uint32_t obj, family;
      const Image* im;
    } pre[] = {{TAV_OBJECT_IMAGE, TAV_CSD_FAMILY_RGB, &rgb},
               {TAV_OBJECT_GRAPHICS, TAV_CSD_FAMILY_RGB, &rgb},
               {TAV_OBJECT_LINE, TAV_CSD_FAMILY_GRAY, &gray_image}};
    for (const auto& p : pre) {
      Held h;
      h.t = t;
      EXPECT_TRUE(
          tav_converter_init_pre_render(t, p.obj, p.family, nullptr, 8, 0, 0, 0, 1, nullptr, &h.identical, &h.c))
          << message(t);
      EXPECT_NE(h.c, nullptr);
      if (!h.c) return out;
      int32_t gray_result = 0;
      out.push_back(convert(t, h.c, p.im->pixels, p.im->width, p.im->height, p.im->channels, 4, &gray_result));
      out.back().push_back(uint8_t(gray_result));
    }
    Held post;
    post.t = t;
    EXPECT_TRUE(tav_converter_init_post_render(t, 0, nullptr, &post.identical, &post.c)) << message(t);
    EXPECT_NE(post.c, nullptr);
    if (!post.c) return out;
    std::vector<uint8_t> cmyk_pixels(out[0].begin(), out[0].end() - 1);
    out.push_back(convert(t, post.c, cmyk_pixels, rgb.width, rgb.height, 4, 2 * 5, nullptr));
    return out;
  }

  cotest::Profile *srgb = nullptr, *cmyk = nullptr, *render = nullptr, *output = nullptr, *gray = nullptr,
                  *adobe = nullptr;
};

TEST_F(TicketRoundTrip, AReadTicketConvertsPhotographsExactlyAsTheOriginal) {
  Image rgb = load_png(kPhoto, false), gray_image = load_png(kGrayPhoto, true);
  ASSERT_FALSE(rgb.pixels.empty()) << kPhoto;
  ASSERT_FALSE(gray_image.pixels.empty()) << kGrayPhoto;
  // A few pixels of the RGB spot table's keys, which its image entry replaces.
  for (size_t i = 0; i < 50; ++i) std::memcpy(&rgb.pixels[3 * (i * 997 % (rgb.pixels.size() / 3))], "\x0a\x14\x1e", 3);

  tav_cticket* t = tser::full_ticket(inst, env->mem, &err, csds(), 0);
  ASSERT_NE(t, nullptr);
  tickets.push_back(t);
  const std::vector<std::vector<uint8_t>> want = conversions(t, rgb, gray_image);
  ASSERT_EQ(want.size(), 4u);
  EXPECT_NE(want[0], want[1]);  // the graphics gamma makes a difference

  // Through the caller tables, as a driver calls them.
  const auto write = reinterpret_cast<tav_cticket_serialise_fn>(env->data.cticket_serialise);
  const auto read = reinterpret_cast<tav_cticket_deserialise_fn>(env->data.cticket_deserialise);
  const auto get_id = reinterpret_cast<tav_cticket_get_id_fn>(env->get.get_id);
  ASSERT_TRUE(write && read && get_id);
  uint32_t id = 0;
  ASSERT_TRUE(get_id(t, &id));
  for (uint8_t embed : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "embed " << int(embed));
    ser::Sink sink;
    ASSERT_TRUE(write(t, sink.stream(), 1, embed)) << message(t);
    ser::Source src(sink.bytes);
    tav_cticket* back = nullptr;
    ASSERT_TRUE(read(inst, &back, src.s, env->mem, &err)) << TER_error_message(&err);
    tickets.push_back(back);
    EXPECT_EQ(tser::serialised(back, 1, embed), sink.bytes);
    EXPECT_EQ(conversions(back, rgb, gray_image), want);
    uint32_t back_id = 0;
    ASSERT_TRUE(get_id(back, &back_id));
    // Embedded profiles read back as buffers, whose records hold the bytes: another id.
    if (!embed) {
      EXPECT_EQ(back_id, id);
    }
  }
  // Without the full flag the render side reads back: the post-render conversion is the same.
  std::vector<uint8_t> bytes = tser::serialised(t, 0, 0);
  tav_cticket* render_side = tser::read_ticket(inst, bytes, env->mem, &err);
  ASSERT_NE(render_side, nullptr) << TER_error_message(&err);
  tickets.push_back(render_side);
  Held post;
  post.t = render_side;
  ASSERT_TRUE(tav_converter_init_post_render(render_side, 0, nullptr, &post.identical, &post.c));
  std::vector<uint8_t> cmyk_pixels(want[0].begin(), want[0].end() - 1);
  EXPECT_EQ(convert(render_side, post.c, cmyk_pixels, rgb.width, rgb.height, 4, 10, nullptr), want[3]);
}

TEST_F(TicketRoundTrip, EveryFlippedBitFailsCleanlyOrReadsAsATicket) {
  tav_cticket* t = tser::full_ticket(inst, env->mem, &err, csds());
  ASSERT_NE(t, nullptr);
  tickets.push_back(t);
  const std::vector<uint8_t> bytes = tser::serialised(t, 1, 0);
  env->trim_cache();
  const int64_t before = live();
  int read_back = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::vector<uint8_t> b = bytes;
    b[i] ^= uint8_t(1u << (i % 8));
    tav_cticket* back = tser::read_ticket(inst, b, env->mem, &err);
    if (back) {
      ++read_back;
      std::vector<uint8_t> again = tser::serialised(back, 1, 0);
      tav_cticket* twice = tser::read_ticket(inst, again, env->mem, &err);
      EXPECT_NE(twice, nullptr) << "byte " << i << ": " << TER_error_message(&err);
      if (twice) {
        EXPECT_EQ(tser::serialised(twice, 1, 0), again) << "byte " << i;
        EXPECT_TRUE(tav_cticket_release(twice));
      }
      EXPECT_TRUE(tav_cticket_release(back));
    }
    env->trim_cache();
    ASSERT_EQ(live(), before) << "byte " << i;
  }
  EXPECT_GT(read_back, 0);
}

}  // namespace
