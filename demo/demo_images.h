// The photographs the demonstration converts by default (Debian package libjxl-testdata):
// 8-bit sRGB photographs, one with alpha, one grayscale without a profile, a large photograph,
// 16-bit camera renderings with embedded Rec. 709, Rec. 2020 and ACEScg profiles, and
// wide-gamut test charts in Display P3 and Rec. 2020.
#ifndef DEMO_IMAGES_H
#define DEMO_IMAGES_H

inline constexpr const char* kDemoImages[] = {
    "/usr/share/libjxl-testdata/external/wesaturate/500px/tmshre_riaphotographs_srgb8.png",
    "/usr/share/libjxl-testdata/external/wesaturate/500px/tmshre_riaphotographs_alpha.png",
    "/usr/share/libjxl-testdata/external/wesaturate/500px/cvo9xd_keong_macan_srgb8.png",
    "/usr/share/libjxl-testdata/external/wesaturate/500px/cvo9xd_keong_macan_grayscale.png",
    "/usr/share/libjxl-testdata/external/wesaturate/500px/u76c0g_bliznaca_srgb8.png",
    "/usr/share/libjxl-testdata/jxl/flower/flower.png",
    "/usr/share/libjxl-testdata/jxl/hdr_room.png",
    "/usr/share/libjxl-testdata/external/raw.pixls/DJI-FC6310-16bit_709_v4_krita.png",
    "/usr/share/libjxl-testdata/external/raw.pixls/Nikon-D300-12bit_2020_g1_dt.png",
    "/usr/share/libjxl-testdata/external/raw.pixls/Google-Pixel2XL-16bit_acescg_g1_v4_krita.png",
    "/usr/share/libjxl-testdata/external/wide-gamut-tests/P3-sRGB-color-bars.png",
    "/usr/share/libjxl-testdata/external/wide-gamut-tests/R2020-sRGB-color-ring.png",
};

#endif
