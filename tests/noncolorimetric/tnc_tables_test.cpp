// The exported code tables against their definitions, computed here another way.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "noncolorimetric/tnc.h"

namespace {

// Each flag that is set clears its bit in the index, so 0 means alpha and premultiplied on both
// sides and 15 means none of the four. A premultiplied source going to a plain target alpha has
// sa, sp and da set and dp clear: index 1, which must hold TNC_AC_UNPREMUL.
TEST(TncTables, AlphaCodesFollowTheFourFlags) {
  for (int sa = 0; sa < 2; ++sa)
    for (int sp = 0; sp < 2; ++sp)
      for (int da = 0; da < 2; ++da)
        for (int dp = 0; dp < 2; ++dp) {
          const int index = (sa ? 0 : 8) | (sp ? 0 : 4) | (da ? 0 : 2) | (dp ? 0 : 1);
          int want;
          // Without a source alpha both premultiply flags are ignored, so eight indices share ADD
          // and NONE. With one, dp still counts when the target has no alpha: it decides whether
          // the colours are converted before the alpha is dropped.
          if (!sa)
            want = da ? TNC_AC_ADD : TNC_AC_NONE;
          else if (sp == dp)
            want = da ? TNC_AC_COPY : TNC_AC_DROP;
          else if (sp)
            want = da ? TNC_AC_UNPREMUL : TNC_AC_UNPREMUL_DROP;
          else
            want = da ? TNC_AC_PREMUL : TNC_AC_PREMUL_DROP;
          EXPECT_EQ(tnc_alpha_conv[index], want) << index;
          EXPECT_EQ(tnc_has_alpha_from_conv[want][0], sa);
          EXPECT_EQ(tnc_has_alpha_from_conv[want][1], da);
        }
}

TEST(TncTables, MasksSelectTheFieldMostSignificantBitFirst) {
  for (int n = 0; n <= 8; ++n)
    for (int p = 0; p < 8; ++p) {
      int want = 0;
      // The field is cut off at the end of the byte instead of wrapping: n = 3 at p = 6 selects
      // only the last two bits, 0x03. A width of 0 leaves the mask empty and its inverse 255.
      for (int q = p; q < p + n && q < 8; ++q) want |= 0x80 >> q;
      EXPECT_EQ(tnc_bitmasks[n][p], want) << n << "," << p;
      EXPECT_EQ(tnc_inv_bitmasks[n][p], 255 - want);
    }
}

TEST(TncTables, BitScaleReplicatesBitsOrShifts) {
  for (int s = 0; s < 3; ++s)
    for (int t = 0; t < 5; ++t)
      for (int v = 0; v < 16; ++v) {
        const int sb = 1 << s, tb = 1 << t;
        // A value that does not fit in the source width must be marked -1 in the table, so 2 is
        // invalid for a 1-bit source but valid for a 2-bit one.
        int want = -1;
        if (v < (1 << sb)) {
          if (tb >= sb) {  // repeat the source pattern across the wider sample
            want = 0;
            // With 2 source bits and 8 target bits the pattern is laid down four times: 10 becomes
            // 10101010, 0xAA. Full scale therefore stays full scale at each wider depth.
            for (int k = 0; k < tb / sb; ++k) want = (want << sb) | v;
          } else {
            // Narrowing keeps the top bits without rounding: 1011 from 4 bits to 2 gives 10.
            want = v >> (sb - tb);
          }
        }
        EXPECT_EQ(tnc_bit_scale[s][t][v], want) << s << "," << t << "," << v;
      }
}

TEST(TncTables, SubBytePremultiplyRoundsAndUnpremultiplySaturates) {
  for (int w = 0; w < 3; ++w) {
    // Full scale is 1, 3 or 15 for widths of 1, 2 and 4 bits. The tables have 16 x 16 entries for
    // each width, so the narrow ones hold -1 outside their range.
    const int max = (1 << (1 << w)) - 1;
    for (int a = 0; a < 16; ++a)
      for (int v = 0; v < 16; ++v) {
        if (a > max || v > max) {
          EXPECT_EQ(tnc_bit_premul[w][a][v], -1);
          EXPECT_EQ(tnc_bit_unpremul[w][a][v], -1);
          continue;
        }
        EXPECT_EQ(tnc_bit_premul[w][a][v], static_cast<int>(std::floor(double(v) * a / max + 0.5)));
        // Alpha 0 gives full scale, which also avoids the division by zero, and a colour above its
        // alpha is capped at full scale. At 4 bits, 1 under alpha 2 is 7.5 and rounds up to 8.
        const int un = a == 0 ? max : std::min(max, static_cast<int>(std::floor(double(v) * max / a + 0.5)));
        EXPECT_EQ(tnc_bit_unpremul[w][a][v], un) << w << "," << a << "," << v;
      }
  }
}

TEST(TncTables, DepthAndFormatCodes) {
  // Depths 1, 2 and 4 share class 0, while 8, 16 and float have one each. The code is source class
  // times 4 plus target class, so 8 bits to 8 bits is 5.
  const int cls[6] = {0, 0, 0, 1, 2, 3};
  for (int s = 0; s < 6; ++s)
    for (int t = 0; t < 6; ++t) EXPECT_EQ(tnc_bit_depth_conv[s][t], 4 * cls[s] + cls[t]);
  for (int bits = 0; bits <= 32; ++bits) {
    const int i = tnc_depth_index_from_value[bits];
    if (i >= 0)
      EXPECT_EQ(tnc_depth_value_from_index[i], bits);
    else
      EXPECT_TRUE(bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 32);
  }
  // Every code of the format table has the channel counts of its two formats.
  const int chans[6] = {3, 3, 1, 4, 4, 1};
  for (int s = 0; s < 6; ++s)
    for (int t = 0; t < 6; ++t) {
      const int d = tnc_format_conv[s][t];
      EXPECT_EQ(tnc_num_format_chans_from_conv[d][0], chans[s]);
      EXPECT_EQ(tnc_num_format_chans_from_conv[d][1], chans[t]);
    }
  EXPECT_EQ(tnc_format_conv[TNC_BGR][TNC_GRAY], TNC_FC_BGR_TO_GRAY);
  // YMCK to RGB needs no code of its own: in both conversions the first target byte comes from the
  // third ink and the third from the first.
  EXPECT_EQ(tnc_format_conv[TNC_YMCK][TNC_RGB], TNC_FC_CMYK_TO_BGR);
  const int cs[9] = {TNC_GRAY, TNC_RGB, TNC_CMYK, TNC_NONE, TNC_NONE, TNC_NONE, TNC_K, TNC_NONE, TNC_CMYK};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(tav_cs_format_to_tnc_format[i], cs[i]);
  EXPECT_EQ(tav_ucr.ucr_method, TNC_UCR_LEVEL);
  EXPECT_EQ(tav_ucr.level, 0.0f);
}

}  // namespace

#include "noncolorimetric/tnc_catalogue.h"

namespace {

bool fits(int32_t fixed, int32_t code) { return fixed == TNC_CAT_ANY || fixed == code; }

// Every slot of both dispatch tables holds the catalogued kernel that the fill rule names,
// and that kernel applies the slot's codes: each code it fixes is the slot's.
TEST(TncTables, DispatchSlotsFollowTheFillRule) {
  for (int layout : {TNC_CAT_PIXSEQ, TNC_CAT_PLANAR})
    for (int i = 0; i < TNC_LUT_SIZE; ++i) {
      // Undoes the mixed-radix slot number: 7168 = 16 x 448, 448 = 8 x 56 and 56 = 28 x 2. Slot
      // 9585 splits into a = 1, b = 5, c = 3, d = 4, e = 1.
      const int a = i / 7168, b = (i / 448) % 16, c = (i / 56) % 8, d = (i / 2) % 28, e = i % 2;
      const tnc_catalogue_entry* hit = nullptr;
      for (int k = 0; k < tnc_catalogue_count; ++k) {
        const tnc_catalogue_entry& en = tnc_catalogue[k];
        // The pointer is tested for null first, so that a catalogue entry without a kernel of this
        // layout cannot match an empty slot.
        const bool same = layout == TNC_CAT_PIXSEQ ? en.pixseq && en.pixseq == tnc_pixseq_lut[i]
                                                   : en.planar && en.planar == tnc_planar_lut[i];
        if (same && en.layout == layout) hit = &en;
      }
      ASSERT_NE(hit, nullptr) << "slot " << i;
      EXPECT_EQ(hit->bit_depth_conv, b) << hit->name;
      EXPECT_TRUE(fits(hit->alpha_conv, c) && fits(hit->format_conv, d) && fits(hit->src_byte_swap, a) &&
                  fits(hit->dst_byte_swap, e))
          << "slot " << i << " holds " << hit->name;
      // Depth code 5 is 8 bits to 8 bits. With these two alpha codes the slot must hold a kernel
      // made for exactly its codes, so a more general one that merely fits fails here.
      if (b == 5 && (c == TNC_AC_NONE || c == TNC_AC_COPY)) {
        // The specialised kernel of the slot, under the name of its codes.
        const std::string want = std::string(layout == TNC_CAT_PIXSEQ ? "tnc_pix_" : "tnc_pla_") + std::to_string(a) +
                                 "_5_" + std::to_string(c) + "_" + std::to_string(d) + "_" + std::to_string(e);
        EXPECT_EQ(hit->name, want) << "slot " << i;
        EXPECT_EQ(hit->alpha_conv, c);
        EXPECT_EQ(hit->format_conv, d);
      } else if (b == 5) {
        // The other alpha codes at this depth need a kernel that fixes the alpha code, though it
        // may leave the format open. At the remaining depths the kernel must leave the alpha open
        // as well.
        EXPECT_EQ(hit->alpha_conv, c) << hit->name;
      } else {
        EXPECT_EQ(hit->alpha_conv, TNC_CAT_ANY) << hit->name;
      }
    }
}

// Every slot B x 8 + C of the two n-channel tables holds the catalogued n-channel kernel of
// that bit-depth and alpha code, in its own layout.
TEST(TncTables, NchanSlotsHoldTheKernelOfTheirCodes) {
  for (int layout : {TNC_CAT_NCHAN_PIXSEQ, TNC_CAT_NCHAN_PLANAR})
    for (int i = 0; i < TNC_NCHAN_LUT_SIZE; ++i) {
      const tnc_catalogue_entry* hit = nullptr;
      for (int k = 0; k < tnc_catalogue_count; ++k) {
        const tnc_catalogue_entry& en = tnc_catalogue[k];
        const bool same = layout == TNC_CAT_NCHAN_PIXSEQ
                              ? en.nchan_pixseq && en.nchan_pixseq == tnc_pixseq_nchan_lut[i]
                              : en.nchan_planar && en.nchan_planar == tnc_planar_nchan_lut[i];
        if (same && en.layout == layout) hit = &en;
      }
      ASSERT_NE(hit, nullptr) << "n-channel slot " << i << (layout == TNC_CAT_NCHAN_PLANAR ? " (planar)" : "");
      // Unlike the main tables, these allow no wildcard: slot 43 must hold a kernel catalogued for
      // depth code 5 and alpha code 3.
      EXPECT_EQ(hit->bit_depth_conv, i / 8) << hit->name;
      EXPECT_EQ(hit->alpha_conv, i % 8) << hit->name;
    }
}

}  // namespace
