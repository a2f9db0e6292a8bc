// Pixel marks over Highway's portable vectors: N pixels at a time, N the number of 16-bit lanes,
// every decision a comparison and a select. The file includes itself once per target
// (foreach_target.h).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "job/pixel_marks.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
// The line above must come first: it includes this file again for every target.
#include <algorithm>

#include "hwy/highway.h"
#include "job/pixel_marks-private.h"
#include "render/classify.h"
#include "render/row_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace kelvra::job {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void Mark(const uint8_t* rgb, const uint8_t* planes, const uint8_t* text, LONG n, bool colour,
          uint8_t* looks, uint8_t* marks) {
  const hn::ScalableTag<int16_t> d;
  const hn::Rebind<uint8_t, decltype(d)> d8;
  const LONG lanes = static_cast<LONG>(hn::Lanes(d));
  const auto white = hn::Set(d, PLANE_WHITE), black = hn::Set(d, PLANE_BLACK);
  const auto zero = hn::Zero(d);
  const auto visible = hn::Set(d, kVisibleBelow);
  // The marks a pixel can get in this job: the page's second mark depends on the job's kind.
  const auto light = hn::Set(d, kLightColour), textInk = hn::Set(d, kTextInk);
  const auto second = hn::Set(d, colour ? kLooksOther : kMonoColour);
  LONG i = 0;
  for (; i + lanes <= n; i += lanes) {
    hn::Vec<decltype(d8)> r8, g8, b8;
    hn::LoadInterleaved3(d8, rgb + 3 * i, r8, g8, b8);
    const auto r = hn::PromoteTo(d, r8), g = hn::PromoteTo(d, g8), b = hn::PromoteTo(d, b8);
    const auto cls = hn::PromoteTo(d, hn::LoadU(d8, planes + i));
    const auto textCls = hn::PromoteTo(d, hn::LoadU(d8, text + i));

    // LooksLike: the nearest ink by the parts of the distances that depend on it.
    auto best = zero, nearest = zero;
    const auto consider = [&](int ink, decltype(zero) distance) HWY_ATTR {
      best = hn::IfThenElse(hn::Lt(distance, nearest), hn::Set(d, static_cast<int16_t>(ink)), best);
      nearest = hn::Min(distance, nearest);
    };
    const auto rg = hn::Add(r, g), rgb3 = hn::Add(rg, b);
    consider(1, hn::Sub(hn::Set(d, 255), hn::Add(r, r)));
    consider(2, hn::Sub(hn::Set(d, 255), hn::Add(g, g)));
    consider(3, hn::Sub(hn::Set(d, 255), hn::Add(b, b)));
    consider(4, hn::Sub(hn::Set(d, 510), hn::Add(rg, rg)));
    consider(5, hn::Sub(hn::Set(d, 765), hn::Add(rgb3, rgb3)));

    const auto printsPage = hn::Ne(cls, white);
    const auto blank = hn::And(hn::Not(printsPage), hn::Eq(textCls, white));
    const auto lowest = hn::Min(r, hn::Min(g, b));
    const auto isLight = hn::And(blank, hn::Lt(lowest, visible));
    const auto other = hn::And(printsPage, hn::And(hn::Ne(best, white), hn::Ne(best, cls)));
    const auto mono = hn::And(printsPage, hn::Ne(cls, black));
    const auto secondMark = colour ? other : mono;
    const auto m =
        hn::Or(hn::Or(hn::IfThenElseZero(isLight, light), hn::IfThenElseZero(secondMark, second)),
               hn::IfThenElseZero(hn::Ne(textCls, white), textInk));
    hn::StoreU(hn::DemoteTo(d8, best), d8, looks + i);
    hn::StoreU(hn::DemoteTo(d8, m), d8, marks + i);
  }
  MarkPixelsOneByOne(rgb + 3 * i, planes + i, text + i, n - i, colour, looks + i, marks + i);
}

}  // namespace HWY_NAMESPACE
}  // namespace kelvra::job
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace kelvra::job {
namespace {

using MarkFunction = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, LONG, bool, uint8_t*,
                              uint8_t*);

struct Compiled {
  int64_t target;
  MarkFunction mark;
};

#define KELVRA_MARKS(target, ns) \
  Compiled {                     \
    target, &ns::Mark            \
  }

// Every compiled version, best first, as the row kernels list theirs.
constexpr Compiled kCompiled[] = {
#if HWY_TARGETS & HWY_AVX3
    KELVRA_MARKS(HWY_AVX3, N_AVX3),
#endif
#if HWY_TARGETS & HWY_AVX2
    KELVRA_MARKS(HWY_AVX2, N_AVX2),
#endif
#if HWY_TARGETS & HWY_SSE4
    KELVRA_MARKS(HWY_SSE4, N_SSE4),
#endif
#if HWY_TARGETS & HWY_SSSE3
    KELVRA_MARKS(HWY_SSSE3, N_SSSE3),
#endif
#if HWY_TARGETS & HWY_EMU128
    KELVRA_MARKS(HWY_EMU128, N_EMU128),
#endif
#if HWY_TARGETS & HWY_SCALAR
    KELVRA_MARKS(HWY_SCALAR, N_SCALAR),
#endif
};
#undef KELVRA_MARKS

MarkFunction Find(int64_t target) {
  for (const Compiled& c : kCompiled) {
    if (c.target == target) return c.mark;
  }
  return nullptr;
}

}  // namespace

void MarkPixelsOneByOne(const uint8_t* rgb, const uint8_t* planes, const uint8_t* text, LONG n,
                        bool colour, uint8_t* looks, uint8_t* marks) {
  for (LONG i = 0; i < n; ++i) {
    const int r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
    const int cls = planes[i], textCls = text[i];
    const int look = LooksLike(r, g, b);
    looks[i] = static_cast<uint8_t>(look);
    uint8_t m = 0;
    if (cls == PLANE_WHITE && textCls == PLANE_WHITE &&
        std::min(r, std::min(g, b)) < kVisibleBelow) {
      m |= kLightColour;
    }
    if (colour && cls != PLANE_WHITE && look != PLANE_WHITE && look != cls) m |= kLooksOther;
    if (!colour && cls != PLANE_WHITE && cls != PLANE_BLACK) m |= kMonoColour;
    if (textCls != PLANE_WHITE) m |= kTextInk;
    marks[i] = m;
  }
}

void MarkPixels(const uint8_t* rgb, const uint8_t* planes, const uint8_t* text, LONG n, bool colour,
                uint8_t* looks, uint8_t* marks) {
  // The instruction set the render module's kernels run with here.
  static const MarkFunction chosen = [] {
    const MarkFunction f = Find(ChooseRowKernels().target);
    return f != nullptr ? f : &MarkPixelsOneByOne;
  }();
  chosen(rgb, planes, text, n, colour, looks, marks);
}

bool MarkPixelsFor(int64_t target, const uint8_t* rgb, const uint8_t* planes, const uint8_t* text,
                   LONG n, bool colour, uint8_t* looks, uint8_t* marks) {
  const MarkFunction f = Find(target);
  if (f == nullptr) return false;
  f(rgb, planes, text, n, colour, looks, marks);
  return true;
}

}  // namespace kelvra::job

#endif  // HWY_ONCE
