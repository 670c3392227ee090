// A profile's XYZ (relative to D50) through LittleCMS, for sampling CIE LUT sets from real
// profiles (an outside oracle of the CIE LUT tests and of the serialisation round trips).
#ifndef CL_LCMS_H
#define CL_LCMS_H

#include <lcms2.h>

namespace clt {

struct LcmsToXyz {
  cmsHPROFILE src, xyz;
  cmsHTRANSFORM t = nullptr;
  bool cmyk;
  LcmsToXyz(const char* path, bool is_cmyk) : cmyk(is_cmyk) {
    src = cmsOpenProfileFromFile(path, "r");
    xyz = cmsCreateXYZProfile();
    if (src)
      t = cmsCreateTransform(src, cmyk ? TYPE_CMYK_DBL : TYPE_RGB_DBL, xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC,
                             cmsFLAGS_NOCACHE);
  }
  ~LcmsToXyz() {
    if (t) cmsDeleteTransform(t);
    if (src) cmsCloseProfile(src);
    cmsCloseProfile(xyz);
  }
  LcmsToXyz(const LcmsToXyz&) = delete;
  LcmsToXyz& operator=(const LcmsToXyz&) = delete;
  // XYZ of device values 0..1 (LittleCMS takes CMYK doubles as 0..100).
  void eval(const double* in, double* out) const {
    double d[4];
    for (int k = 0; k < 4; ++k) d[k] = in[k] * (cmyk ? 100.0 : 1.0);
    cmsCIEXYZ r;
    cmsDoTransform(t, d, &r, 1);
    out[0] = r.X, out[1] = r.Y, out[2] = r.Z;
  }
};

}  // namespace clt

#endif
