// Two doubles carried through one SSE2 instruction, for the element-wise passes whose time goes
// to divisions and square roots (Adam, batch normalisation). Each lane is the IEEE operation of
// its own value, so a pair gives exactly the results of two scalar steps; what changes is that
// one instruction divides or takes the root of two values. Processors without SSE2 get a plain
// pair of doubles with the same interface.
//
// A pass is written once, as a generic lambda called with a `DoublePair` for rows i, i+1 and with
// a `double` for a last odd row (`in_pairs`); `load`, `store` and `sqrt` work on both.
#pragma once

#include <cmath>

#include "core_armadillo.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessarok {

#if defined(__SSE2__)

struct DoublePair {
  __m128d lanes;

  static DoublePair of(double both) { return {_mm_set1_pd(both)}; }
  // The entries at the same row of two columns: the sums of each lane then run down one column.
  static DoublePair from_columns(const double* first, const double* second) {
    return {_mm_set_pd(*second, *first)};
  }
  double first() const { return _mm_cvtsd_f64(lanes); }
  double second() const { return _mm_cvtsd_f64(_mm_unpackhi_pd(lanes, lanes)); }
  void store_to_columns(double* first_at, double* second_at) const {
    _mm_storel_pd(first_at, lanes);
    _mm_storeh_pd(second_at, lanes);
  }
};

// Flips the sign bits, as scalar negation does (a subtraction from zero would not for 0 and NaN).
inline DoublePair operator-(DoublePair a) { return {_mm_xor_pd(a.lanes, _mm_set1_pd(-0.0))}; }
// The rectifier lane by lane: +0.0 where a lane is below zero, else its bits unchanged (-0.0 and
// NaN included), as the scalar `rectify`.
inline DoublePair rectify(DoublePair a) {
  return {_mm_andnot_pd(_mm_cmplt_pd(a.lanes, _mm_setzero_pd()), a.lanes)};
}
// The rectifier's slope lane by lane: 1.0 where a lane is above zero, else 0.0 (NaN included).
inline DoublePair rectifier_slope(DoublePair t) {
  return {_mm_and_pd(_mm_cmpgt_pd(t.lanes, _mm_setzero_pd()), _mm_set1_pd(1.0))};
}

inline DoublePair operator+(DoublePair a, DoublePair b) { return {_mm_add_pd(a.lanes, b.lanes)}; }
inline DoublePair operator-(DoublePair a, DoublePair b) { return {_mm_sub_pd(a.lanes, b.lanes)}; }
inline DoublePair operator*(DoublePair a, DoublePair b) { return {_mm_mul_pd(a.lanes, b.lanes)}; }
inline DoublePair operator/(DoublePair a, DoublePair b) { return {_mm_div_pd(a.lanes, b.lanes)}; }
inline DoublePair sqrt(DoublePair a) { return {_mm_sqrt_pd(a.lanes)}; }
inline DoublePair load(const double* from, DoublePair) { return {_mm_loadu_pd(from)}; }
inline void store(double* to, DoublePair value) { _mm_storeu_pd(to, value.lanes); }

#else

struct DoublePair {
  double lo, hi;

  static DoublePair of(double both) { return {both, both}; }
  static DoublePair from_columns(const double* first, const double* second) {
    return {*first, *second};
  }
  double first() const { return lo; }
  double second() const { return hi; }
  void store_to_columns(double* first_at, double* second_at) const {
    *first_at = lo;
    *second_at = hi;
  }
};

inline DoublePair operator-(DoublePair a) { return {-a.lo, -a.hi}; }
inline DoublePair rectify(DoublePair a) {
  return {a.lo < 0.0 ? 0.0 : a.lo, a.hi < 0.0 ? 0.0 : a.hi};
}
inline DoublePair rectifier_slope(DoublePair t) {
  return {static_cast<double>(t.lo > 0.0), static_cast<double>(t.hi > 0.0)};
}

inline DoublePair operator+(DoublePair a, DoublePair b) { return {a.lo + b.lo, a.hi + b.hi}; }
inline DoublePair operator-(DoublePair a, DoublePair b) { return {a.lo - b.lo, a.hi - b.hi}; }
inline DoublePair operator*(DoublePair a, DoublePair b) { return {a.lo * b.lo, a.hi * b.hi}; }
inline DoublePair operator/(DoublePair a, DoublePair b) { return {a.lo / b.lo, a.hi / b.hi}; }
inline DoublePair sqrt(DoublePair a) { return {std::sqrt(a.lo), std::sqrt(a.hi)}; }
inline DoublePair load(const double* from, DoublePair) { return {from[0], from[1]}; }
inline void store(double* to, DoublePair value) {
  to[0] = value.lo;
  to[1] = value.hi;
}

#endif

// A scalar times or plus a pair applies to both lanes.
inline DoublePair operator+(double a, DoublePair b) { return DoublePair::of(a) + b; }
inline DoublePair operator+(DoublePair a, double b) { return a + DoublePair::of(b); }
inline DoublePair operator-(double a, DoublePair b) { return DoublePair::of(a) - b; }
inline DoublePair operator-(DoublePair a, double b) { return a - DoublePair::of(b); }
inline DoublePair operator*(double a, DoublePair b) { return DoublePair::of(a) * b; }
inline DoublePair operator*(DoublePair a, double b) { return a * DoublePair::of(b); }
inline DoublePair operator/(double a, DoublePair b) { return DoublePair::of(a) / b; }
inline DoublePair operator/(DoublePair a, double b) { return a / DoublePair::of(b); }

// The scalar forms, so that one generic step serves both.
inline double load(const double* from, double) { return *from; }
inline void store(double* to, double value) { *to = value; }
using std::sqrt;

// `value` in every lane.
inline DoublePair splat(double value, DoublePair) { return DoublePair::of(value); }
inline double splat(double value, double) { return value; }

// Lane k (0 or 1) of a pair; a scalar is its own lane 0.
inline double lane(DoublePair value, int k) { return k == 0 ? value.first() : value.second(); }
inline double lane(double value, int) { return value; }
constexpr int lane_count(DoublePair) { return 2; }
constexpr int lane_count(double) { return 1; }

// The same row of two neighbouring columns of a column-major matrix, `column_step` entries
// apart: a pair whose lanes run down two columns side by side.
inline DoublePair load_across(const double* at, arma::uword column_step, DoublePair) {
  return DoublePair::from_columns(at, at + column_step);
}
inline double load_across(const double* at, arma::uword, double) { return *at; }
inline void store_across(double* at, arma::uword column_step, DoublePair value) {
  value.store_to_columns(at, at + column_step);
}
inline void store_across(double* at, arma::uword, double value) { *at = value; }

// step(DoublePair{}, i) for i = 0, 2, 4, ... while two entries remain, then step(0.0, n - 1)
// for an odd count. The first argument only selects the type. Entries are rows of a column, or
// columns whose steps load across them.
template <typename Step>
void in_pairs(arma::uword n, Step step) {
  arma::uword i = 0;
  for (; i + 1 < n; i += 2) step(DoublePair{}, i);
  if (i < n) step(0.0, i);
}

}  // namespace tessarok
