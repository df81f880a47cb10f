// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-make-cmyk-profile OUT: writes the CMYK profile that CMYK pictures are converted through
// when their file carries no profile of its own, made with Little CMS at build time and installed
// beside the programs (share/velmora).
//
// The inks are those of coated offset printing: the paper, the solids and their overprints, and
// each ink's tone value increase, measured by Fogra (its FOGRA39L characterisation data, which
// Debian's icc-profiles-free distributes under the Zlib licence). Between the solids the colour of
// any amounts follows the Yule-Nielsen modified Neugebauer model (the Demichel weights of the
// inks' effective coverages, the solids' XYZ averaged in their square roots), which predicts the
// 1617 measured patches of the data within 2.5 Delta E on average and 5.4 at most. The profile
// holds the model in both directions: CMYK to Lab (17 points an ink) and, for making CMYK files
// from RGB ones, Lab to CMYK (17 points a channel, black taking over the gray part of dark
// colours). The paper is the profile's white: relative colorimetric and perceptual rendering
// show it as white.
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <vector>

namespace {

// The sixteen overprints of solid inks and paper, XYZ (D50, Y of the perfect white 100); entry
// c * 8 + m * 4 + y * 2 + k.
constexpr double kSolids[16][3] = {
    {84.48, 87.62, 74.57},  // paper
    {2.02, 2.1, 1.73},  // K
    {69.17, 74.16, 7.04},  // Y
    {1.84, 2.04, 0.82},  // YK
    {33.03, 16.79, 15.01},  // M
    {1.61, 1.18, 0.89},  // MK
    {30.2, 16.02, 2.3},  // MY
    {1.56, 1.31, 0.65},  // MYK
    {15.02, 22.93, 52.85},  // C
    {0.91, 1.18, 1.79},  // CK
    {8.16, 18.42, 6.74},  // CY
    {0.89, 1.31, 0.85},  // CYK
    {5.67, 4.1, 15.67},  // CM
    {0.99, 0.87, 1.08},  // CMK
    {3.66, 3.8, 3.13},  // CMY
    {0.93, 0.97, 0.69},  // CMYK
};
// Each ink alone on paper: its nominal amount in percent and the XYZ measured.
struct RampPoint { double amount, x, y, z; };
constexpr RampPoint kRampC[] = {
    {0, 84.48, 87.62, 74.57},
    {2, 82.69, 86.09, 74.42},
    {3, 81.74, 85.26, 74.3},
    {5, 79.85, 83.61, 74.06},
    {7, 77.99, 81.98, 73.79},
    {10, 75.23, 79.55, 73.29},
    {15, 70.7, 75.5, 72.39},
    {20, 66.2, 71.39, 71.35},
    {25, 61.98, 67.69, 70.44},
    {30, 57.73, 63.86, 69.37},
    {40, 49.39, 56.18, 67.19},
    {50, 41.81, 49.28, 64.94},
    {55, 38.22, 45.92, 63.77},
    {60, 34.66, 42.52, 62.44},
    {70, 28.34, 36.45, 60.1},
    {75, 25.5, 33.65, 58.86},
    {80, 22.87, 31.06, 57.67},
    {85, 20.55, 28.74, 56.53},
    {90, 18.5, 26.65, 55.36},
    {95, 16.68, 24.73, 54.15},
    {98, 15.68, 23.65, 53.4},
    {100, 15.02, 22.93, 52.85},
};
constexpr RampPoint kRampM[] = {
    {0, 84.48, 87.62, 74.57},
    {2, 83.24, 85.69, 73.4},
    {3, 82.55, 84.67, 72.77},
    {5, 81.19, 82.64, 71.52},
    {7, 79.84, 80.65, 70.26},
    {10, 77.89, 77.75, 68.26},
    {15, 74.66, 73.01, 64.93},
    {20, 71.44, 68.34, 61.53},
    {25, 68.21, 63.68, 57.99},
    {30, 65.03, 59.18, 54.42},
    {40, 58.85, 50.57, 47.38},
    {50, 53.02, 42.52, 40.44},
    {55, 50.29, 38.82, 37.12},
    {60, 47.71, 35.34, 33.89},
    {70, 42.93, 29.06, 27.82},
    {75, 40.79, 26.3, 25.1},
    {80, 38.76, 23.72, 22.52},
    {85, 37.03, 21.51, 20.24},
    {90, 35.56, 19.7, 18.3},
    {95, 34.25, 18.16, 16.6},
    {98, 33.51, 17.32, 15.64},
    {100, 33.03, 16.79, 15.01},
};
constexpr RampPoint kRampY[] = {
    {0, 84.48, 87.62, 74.57},
    {2, 84.18, 87.42, 72.72},
    {3, 83.96, 87.24, 71.75},
    {5, 83.52, 86.89, 69.85},
    {7, 83.09, 86.55, 67.97},
    {10, 82.49, 86.06, 65.1},
    {15, 81.5, 85.23, 60.45},
    {20, 80.53, 84.39, 55.96},
    {25, 79.61, 83.69, 51.44},
    {30, 78.6, 82.89, 47.04},
    {40, 76.49, 81.13, 38.69},
    {50, 74.88, 79.71, 31.07},
    {55, 74.07, 78.99, 27.55},
    {60, 73.36, 78.3, 24.17},
    {70, 72.03, 77.05, 18.17},
    {75, 71.34, 76.34, 15.6},
    {80, 70.72, 75.73, 13.27},
    {85, 70.23, 75.27, 11.3},
    {90, 69.84, 74.88, 9.66},
    {95, 69.52, 74.54, 8.27},
    {98, 69.34, 74.36, 7.52},
    {100, 69.17, 74.16, 7.04},
};
constexpr RampPoint kRampK[] = {
    {0, 84.48, 87.62, 74.57},
    {2, 81.88, 84.92, 72.26},
    {3, 80.53, 83.52, 71.06},
    {5, 77.88, 80.77, 68.72},
    {7, 75.27, 78.07, 66.4},
    {10, 71.45, 74.1, 63.02},
    {15, 65.34, 67.77, 57.61},
    {20, 59.56, 61.77, 52.49},
    {25, 53.75, 55.75, 47.35},
    {30, 48.29, 50.08, 42.51},
    {40, 38.31, 39.73, 33.69},
    {50, 29.11, 30.19, 25.56},
    {60, 21.32, 22.11, 18.68},
    {70, 14.39, 14.92, 12.57},
    {75, 11.51, 11.93, 10.04},
    {80, 9, 9.33, 7.83},
    {85, 6.71, 6.96, 5.83},
    {90, 4.81, 4.98, 4.16},
    {95, 3.25, 3.37, 2.8},
    {98, 2.47, 2.56, 2.12},
    {100, 2.02, 2.1, 1.73},
};

struct Ramp {
  const RampPoint* points;
  size_t count;
};
const Ramp kRamps[4] = {{kRampC, std::size(kRampC)},
                        {kRampM, std::size(kRampM)},
                        {kRampY, std::size(kRampY)},
                        {kRampK, std::size(kRampK)}};

// The Yule-Nielsen factor: of those tried (1.5 to 4), 2 predicts the patches best.
constexpr double kYuleNielsen = 2;
constexpr int kAtoBPoints = 17;
constexpr int kBtoAPoints = 17;

// The solid of ink INK alone, in kSolids.
int solid_of(int ink) { return 1 << (3 - ink); }

// The coverage of INK printed at AMOUNT (0 to 1) that the model needs to give the colour measured
// for it alone: the least squares fit over X, Y and Z of the one-ink model.
double effective_coverage(int ink, double amount) {
  const Ramp& r = kRamps[ink];
  const double percent = std::clamp(amount, 0.0, 1.0) * 100;
  size_t i = 1;
  while (i + 1 < r.count && r.points[i].amount < percent) ++i;
  const RampPoint& a = r.points[i - 1];
  const RampPoint& b = r.points[i];
  const double u = (percent - a.amount) / (b.amount - a.amount);
  const double measured[3] = {a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u, a.z + (b.z - a.z) * u};
  double num = 0, den = 0;
  for (int c = 0; c < 3; ++c) {
    const double paper = std::pow(kSolids[0][c], 1 / kYuleNielsen);
    const double solid = std::pow(kSolids[solid_of(ink)][c], 1 / kYuleNielsen);
    const double m = std::pow(measured[c], 1 / kYuleNielsen);
    num += (paper - m) * (paper - solid);
    den += (paper - solid) * (paper - solid);
  }
  return std::clamp(num / den, 0.0, 1.0);
}

// The XYZ (Y of white 100) printed by the amounts CMYK (0 to 1).
void printed_xyz(const double (&cmyk)[4], double (&xyz)[3]) {
  double a[4];
  for (int i = 0; i < 4; ++i) a[i] = effective_coverage(i, cmyk[i]);
  double sum[3] = {0, 0, 0};
  for (int s = 0; s < 16; ++s) {
    double w = 1;
    for (int i = 0; i < 4; ++i) w *= (s & solid_of(i)) ? a[i] : 1 - a[i];
    for (int c = 0; c < 3; ++c) sum[c] += w * std::pow(kSolids[s][c], 1 / kYuleNielsen);
  }
  for (int c = 0; c < 3; ++c) xyz[c] = std::pow(sum[c], kYuleNielsen);
}

// The printed colour as Lab relative to the paper (the paper's XYZ scaled to D50's).
cmsCIELab printed_lab(const double (&cmyk)[4]) {
  double xyz[3];
  printed_xyz(cmyk, xyz);
  const cmsCIEXYZ* d50 = cmsD50_XYZ();
  const cmsCIEXYZ rel = {xyz[0] / kSolids[0][0] * d50->X, xyz[1] / kSolids[0][1] * d50->Y,
                         xyz[2] / kSolids[0][2] * d50->Z};
  cmsCIELab lab;
  cmsXYZ2Lab(d50, &lab, &rel);
  return lab;
}

double distance(const cmsCIELab& a, const cmsCIELab& b) {
  return std::hypot(a.L - b.L, a.a - b.a, a.b - b.b);
}

// The cyan, magenta and yellow that print nearest to TARGET with black fixed at CMYK[3]:
// Gauss-Newton steps, damped, within 0 to 1; CMYK holds the start and the result.
void solve_cmy(const cmsCIELab& target, double (&cmyk)[4]) {
  constexpr double kStep = 1e-4;
  for (int iteration = 0; iteration < 40; ++iteration) {
    const cmsCIELab at = printed_lab(cmyk);
    const double r[3] = {target.L - at.L, target.a - at.a, target.b - at.b};
    if (std::hypot(r[0], r[1], r[2]) < 1e-3) return;
    double j[3][3];
    for (int c = 0; c < 3; ++c) {
      double moved[4] = {cmyk[0], cmyk[1], cmyk[2], cmyk[3]};
      const double h = moved[c] + kStep <= 1 ? kStep : -kStep;
      moved[c] += h;
      const cmsCIELab m = printed_lab(moved);
      j[0][c] = (m.L - at.L) / h;
      j[1][c] = (m.a - at.a) / h;
      j[2][c] = (m.b - at.b) / h;
    }
    // (J^T J + lambda I) d = J^T r
    double a[3][4];
    for (int p = 0; p < 3; ++p) {
      for (int q = 0; q < 3; ++q) {
        a[p][q] = 0;
        for (int k = 0; k < 3; ++k) a[p][q] += j[k][p] * j[k][q];
      }
      a[p][p] += 1e-2;
      a[p][3] = 0;
      for (int k = 0; k < 3; ++k) a[p][3] += j[k][p] * r[k];
    }
    for (int col = 0; col < 3; ++col) {
      int pivot = col;
      for (int row = col + 1; row < 3; ++row) {
        if (std::abs(a[row][col]) > std::abs(a[pivot][col])) pivot = row;
      }
      std::swap(a[col], a[pivot]);
      for (int row = 0; row < 3; ++row) {
        if (row == col) continue;
        const double f = a[row][col] / a[col][col];
        for (int k = col; k < 4; ++k) a[row][k] -= f * a[col][k];
      }
    }
    for (int c = 0; c < 3; ++c) cmyk[c] = std::clamp(cmyk[c] + a[c][3] / a[c][c], 0.0, 1.0);
  }
}

int sample_cmyk_to_lab(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  const double cmyk[4] = {in[0] / 65535.0, in[1] / 65535.0, in[2] / 65535.0, in[3] / 65535.0};
  const cmsCIELab lab = printed_lab(cmyk);
  cmsFloat2LabEncoded(out, &lab);
  return 1;
}

int sample_lab_to_cmyk(const cmsUInt16Number in[], cmsUInt16Number out[], void*) {
  cmsCIELab target;
  cmsLabEncoded2Float(&target, in);
  // Without black first; then black takes the gray part above a third, and the other inks are
  // solved again under it.
  double cmyk[4] = {0.5, 0.5, 0.5, 0};
  solve_cmy(target, cmyk);
  const double gray = std::min({cmyk[0], cmyk[1], cmyk[2]});
  const double black = std::clamp((gray - 1.0 / 3) * 1.5, 0.0, 1.0);
  if (black > 0) {
    double with_black[4] = {cmyk[0] - black * 0.5, cmyk[1] - black * 0.5, cmyk[2] - black * 0.5,
                            black};
    for (int c = 0; c < 3; ++c) with_black[c] = std::clamp(with_black[c], 0.0, 1.0);
    solve_cmy(target, with_black);
    if (distance(printed_lab(with_black), target) <= distance(printed_lab(cmyk), target) + 0.5) {
      std::copy(std::begin(with_black), std::end(with_black), cmyk);
    }
  }
  for (int c = 0; c < 4; ++c) out[c] = cmsUInt16Number(std::lround(cmyk[c] * 65535));
  return 1;
}

bool add_lut(cmsHPROFILE profile, cmsTagSignature tag, int inputs, int outputs, int points,
             cmsSAMPLER16 sampler) {
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, cmsUInt32Number(inputs), cmsUInt32Number(outputs));
  if (!lut) return false;
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, cmsUInt32Number(points),
                                          cmsUInt32Number(inputs), cmsUInt32Number(outputs),
                                          nullptr);
  // A table of version 4 holds the grid between curves (here the identity) on both sides.
  cmsStage* before = cmsStageAllocToneCurves(nullptr, cmsUInt32Number(inputs), nullptr);
  cmsStage* after = cmsStageAllocToneCurves(nullptr, cmsUInt32Number(outputs), nullptr);
  bool ok = clut && before && after && cmsStageSampleCLut16bit(clut, sampler, nullptr, 0);
  for (cmsStage* stage : {before, clut, after}) {
    // The pipeline owns each stage it holds; the others are freed here.
    if (ok && cmsPipelineInsertStage(lut, cmsAT_END, stage)) continue;
    ok = false;
    if (stage) cmsStageFree(stage);
  }
  ok = ok && cmsWriteTag(profile, tag, lut);
  cmsPipelineFree(lut);
  return ok;
}

bool set_text(cmsHPROFILE profile, cmsTagSignature tag, const char* text) {
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  const bool ok = mlu && cmsMLUsetASCII(mlu, "en", "US", text) && cmsWriteTag(profile, tag, mlu);
  if (mlu) cmsMLUfree(mlu);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmora-make-cmyk-profile OUT.icc\n");
    return 2;
  }
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  if (!profile) return 1;
  cmsSetProfileVersion(profile, 4.3);
  cmsSetDeviceClass(profile, cmsSigOutputClass);
  cmsSetColorSpace(profile, cmsSigCmykData);
  cmsSetPCS(profile, cmsSigLabData);
  cmsSetHeaderRenderingIntent(profile, INTENT_PERCEPTUAL);
  bool ok = set_text(profile, cmsSigProfileDescriptionTag, "Velmora coated offset CMYK") &&
            set_text(profile, cmsSigCopyrightTag,
                     "Velmora, GPL-3.0-or-later; measurements FOGRA39L (Fogra), Zlib") &&
            cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ()) &&
            add_lut(profile, cmsSigAToB0Tag, 4, 3, kAtoBPoints, sample_cmyk_to_lab) &&
            add_lut(profile, cmsSigBToA0Tag, 3, 4, kBtoAPoints, sample_lab_to_cmyk);
  cmsUInt32Number size = 0;
  ok = ok && cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<unsigned char> bytes(size);
  ok = ok && size >= 128 && cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  if (ok) {
    // The header's creation date (bytes 24 to 35) fixed, so that every build writes the same
    // bytes: 2026-01-01 00:00:00, six big-endian numbers.
    const unsigned date[6] = {2026, 1, 1, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
      bytes[size_t(24 + 2 * i)] = static_cast<unsigned char>(date[i] >> 8);
      bytes[size_t(25 + 2 * i)] = static_cast<unsigned char>(date[i] & 0xff);
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    ok = out && std::fwrite(bytes.data(), 1, size, out) == size;
    if (out && std::fclose(out) != 0) ok = false;
  }
  if (!ok) {
    std::fprintf(stderr, "velmora-make-cmyk-profile: could not write %s\n", argv[1]);
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
