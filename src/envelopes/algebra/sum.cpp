#include "sum.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <type_traits>

#include "../core/quantize.h"
#include "../core/wave_alloc.h"
#include "../core/wave_cache.h"
#include "../persistence/byte_io.h"
#include "../persistence/copy.h"

namespace ondulix {

EnvSum::EnvSum() : AbstractEnvelope(EnvType::EnvSum) {}

EnvSum::EnvSum(PendingChild, std::size_t count) : AbstractEnvelope(EnvType::EnvSum), envs_(count) {}

void EnvSum::append(const EnvPtr& env) {
  deepen_for(checked_child(env, "EnvSum"));
  envs_.push_back(env);
}
void EnvSum::append(EnvPtr&& env) {
  deepen_for(checked_child(env, "EnvSum"));
  envs_.push_back(std::move(env));
}

void EnvSum::deepen_for(const EnvPtr& child) {
  set_nesting_depth(std::max(nesting_depth(), depth_above(child)));
}

// An empty sum (align over no times) has no first child to take a span from;
// a made-up value such as 0.0 would place it silently on the time axis.
double EnvSum::start() const {
  if (envs_.empty()) throw std::runtime_error("EnvSum() has no children and so no start.");
  double best = envs_.front()->start();
  for (std::size_t i = 1; i < envs_.size(); ++i) {
    const double s = envs_[i]->start();
    if (s < best) best = s;
  }
  return best;
}

double EnvSum::end() const {
  if (envs_.empty()) throw std::runtime_error("EnvSum() has no children and so no end.");
  double best = envs_.front()->end();
  for (std::size_t i = 1; i < envs_.size(); ++i) {
    const double e = envs_[i]->end();
    if (e > best) best = e;
  }
  return best;
}

bool EnvSum::is_complex() const {
  return std::any_of(envs_.begin(), envs_.end(), [](const EnvPtr& e) { return e->is_complex(); });
}

std::string EnvSum::to_string() const {
  std::string out = "EnvSum(";
  for (std::size_t i = 0; i < envs_.size(); ++i) {
    if (i > 0) out += ", ";
    out += envs_[i]->to_string();
  }
  return out + ")";
}

EnvPtr EnvSum::copy() const {
  LeafMap leaves;
  return copy_helper(*this, leaves);
}

EnvPtr EnvSum::operator+(const EnvPtr& other) const {
  checked_child(other, "EnvSum");
  auto sum = std::make_shared<EnvSum>();
  if (other->env_type() == EnvType::EnvSum) {
    const auto& theirs = static_cast<const EnvSum&>(*other).envs_;
    sum->envs_.reserve(envs_.size() + theirs.size());
    sum->envs_.insert(sum->envs_.end(), envs_.begin(), envs_.end());
    sum->envs_.insert(sum->envs_.end(), theirs.begin(), theirs.end());
    // Children of sums already fit below a sum.
    sum->set_nesting_depth(std::max(nesting_depth(), other->nesting_depth()));
  } else {
    sum->set_nesting_depth(std::max(nesting_depth(), depth_above(other)));
    sum->envs_.reserve(envs_.size() + 1);
    sum->envs_.insert(sum->envs_.end(), envs_.begin(), envs_.end());
    sum->envs_.push_back(other);
  }
  return sum;
}

EnvPtr EnvSum::operator+=(const EnvPtr& other) {
  checked_child(other, "EnvSum");
  if (other->env_type() == EnvType::EnvSum) {
    // `other` may be this very sum: append the children it had on entry,
    // with room reserved first so no reference into the list moves.
    const auto& theirs = static_cast<const EnvSum&>(*other).envs_;
    const std::size_t count = theirs.size();
    envs_.reserve(envs_.size() + count);
    for (std::size_t i = 0; i < count; ++i) envs_.push_back(theirs[i]);
    set_nesting_depth(std::max(nesting_depth(), other->nesting_depth()));
  } else {
    append(other);
  }
  return self();
}

EnvPtr EnvSum::operator*(const float& a) const {
  auto sum = std::make_shared<EnvSum>();
  sum->envs_.reserve(envs_.size());
  for (const auto& e : envs_) sum->append((*e) * a);
  return sum;
}

EnvPtr EnvSum::operator*(const cfloat& z) const {
  auto sum = std::make_shared<EnvSum>();
  sum->envs_.reserve(envs_.size());
  for (const auto& e : envs_) sum->append((*e) * z);
  return sum;
}

EnvPtr EnvSum::operator>>(const double& dt) const {
  auto sum = std::make_shared<EnvSum>();
  sum->envs_.reserve(envs_.size());
  for (const auto& e : envs_) sum->append((*e) >> dt);
  return sum;
}

void add_scaled(float* out, const float* src, std::size_t count, float scale) {
  // A plain contiguous multiply-add; the compiler vectorises it. Without
  // floating-point contraction each step rounds exactly as written.
  for (std::size_t j = 0; j < count; ++j) out[j] = src[j] * scale + out[j];
}

namespace {

// The textbook complex product vectorises; std::complex differs from it only
// where both parts come out NaN (its infinity recovery). Each chunk is
// multiplied the textbook way into split parts, those rare samples are redone
// through std::complex, and then the chunk is added in.
constexpr std::size_t kChunk = 256;

// (re, im) = in[k] * scale for one chunk.
inline void scale_chunk(const cfloat* in, std::size_t len, cfloat scale, float* re, float* im) {
  const float sr = scale.real();
  const float si = scale.imag();
  unsigned nan_pairs = 0;
  for (std::size_t k = 0; k < len; ++k) {
    const float a = in[k].real();
    const float b = in[k].imag();
    re[k] = a * sr - b * si;
    im[k] = a * si + b * sr;
    nan_pairs |= static_cast<unsigned>(re[k] != re[k]) & static_cast<unsigned>(im[k] != im[k]);
  }
  if (nan_pairs == 0) return;
  for (std::size_t k = 0; k < len; ++k) {
    if (std::isnan(re[k]) && std::isnan(im[k])) {
      const cfloat v = in[k] * scale;
      re[k] = v.real();
      im[k] = v.imag();
    }
  }
}

// acc[k] += (re[k], im[k]) for one chunk, in the order of the overlap-add.
inline void add_chunk(cfloat* acc, std::size_t len, const float* re, const float* im) {
  for (std::size_t k = 0; k < len; ++k) {
    acc[k] = cfloat(acc[k].real() + re[k], im[k] + acc[k].imag());
  }
}

}  // namespace

void add_scaled(cfloat* out, const cfloat* src, std::size_t count, cfloat scale) {
  float re[kChunk];
  float im[kChunk];
  for (std::size_t base = 0; base < count; base += kChunk) {
    const std::size_t len = std::min(kChunk, count - base);
    scale_chunk(src + base, len, scale, re, im);
    add_chunk(out + base, len, re, im);
  }
}

void add_scaled_product(cfloat* out, const cfloat* src, const cfloat* factor, std::size_t count,
                        cfloat scale) {
  float re[kChunk];
  float im[kChunk];
  for (std::size_t base = 0; base < count; base += kChunk) {
    const std::size_t len = std::min(kChunk, count - base);
    const cfloat* in = src + base;
    const cfloat* f = factor + base;
    scale_chunk(in, len, scale, re, im);
    // Then times the factor, again the textbook way with the same recovery.
    unsigned nan_pairs = 0;
    for (std::size_t k = 0; k < len; ++k) {
      const float p = re[k];
      const float q = im[k];
      const float c = f[k].real();
      const float d = f[k].imag();
      re[k] = p * c - q * d;
      im[k] = p * d + q * c;
      nan_pairs |= static_cast<unsigned>(re[k] != re[k]) & static_cast<unsigned>(im[k] != im[k]);
    }
    if (nan_pairs != 0) {
      for (std::size_t k = 0; k < len; ++k) {
        if (std::isnan(re[k]) && std::isnan(im[k])) {
          const cfloat v = (in[k] * scale) * f[k];
          re[k] = v.real();
          im[k] = v.imag();
        }
      }
    }
    add_chunk(out + base, len, re, im);
  }
}

namespace {

template <class T>
void add_value(T& out, const T& v) {
  if constexpr (std::is_same_v<T, float>) {
    out = v + out;
  } else {
    out = T(out.real() + v.real(), v.imag() + out.imag());
  }
}

}  // namespace

template <class T>
TimedLazyArray<T> EnvSum::overlap_add(WaveCache& cache, double shift) const {
  if (envs_.empty()) throw std::runtime_error("EnvSum() has no children and cannot be sampled.");
  const double r = cache.resolution();
  const std::size_t n = envs_.size();
  std::vector<double> starts(n, 0.0);
  std::vector<double> ends(n, 0.0);
  std::vector<LazyPtr<T>> waves(n);
  for (std::size_t i = 0; i < n; ++i) {
    TimedLazyArray<T> timed;
    if constexpr (std::is_same_v<T, float>) {
      timed = envs_[i]->real_time_func(cache, shift);
    } else {
      timed = envs_[i]->complex_time_func(cache, shift);
    }
    starts[i] = timed.time;
    ends[i] = static_cast<double>(timed.wave->size()) * r + timed.time;
    waves[i] = std::move(timed.wave);
  }
  // The first child wins ties.
  double t0 = starts[0];
  double t1 = ends[0];
  for (std::size_t i = 1; i < n; ++i) {
    if (starts[i] < t0) t0 = starts[i];
    if (ends[i] > t1) t1 = ends[i];
  }
  const std::int64_t length = checked_count(std::round((t1 - t0) / r), "EnvSum");
  if (length > kMaxSamples) throw std::runtime_error("EnvSum needs more than 2^31 samples.");
  const auto total = static_cast<std::size_t>(length);
  auto out = make_wave_with_room<T>(total);

  for (std::size_t i = 0; i < n; ++i) {
    const LazyArray<T>& w = *waves[i];
    const std::size_t m = w.size();
    if (m == 0) continue;
    const std::int64_t d = checked_count(std::round((starts[i] - t0) / r), "EnvSum");
    // Every child starts on the common grid, so this holds; it is checked
    // because a write past the buffer must never happen.
    if (d < 0 || static_cast<std::uint64_t>(d) + m > total) {
      throw std::runtime_error("EnvSum: a child's samples fall outside the sum's buffer.");
    }
    // Zeros are laid down just ahead of the child that first needs them
    // (within the reserved room, so nothing moves): for children in time
    // order the buffer is filled and added into while it is in cache.
    if (static_cast<std::size_t>(d) + m > out->size()) out->resize(static_cast<std::size_t>(d) + m);
    T* dst = out->data() + d;
    if (w.factors.empty()) {
      add_scaled(dst, w.wave->data(), m, w.scale);
    } else if (std::is_same_v<T, cfloat> && w.factors.size() == 1) {
      if constexpr (std::is_same_v<T, cfloat>) {
        add_scaled_product(dst, w.wave->data(), w.factors[0]->data(), m, w.scale);
      }
    } else {
      for (std::size_t j = 0; j < m; ++j) add_value(dst[j], w.value(j));
    }
    waves[i].reset();  // done with it: freed while its memory is still warm
  }
  out->resize(total);
  return {t0, std::make_shared<LazyArray<T>>(T(1.0f), std::move(out))};
}

TimedLazyArray<float> EnvSum::real_time_func(WaveCache& cache, double shift) const {
  return overlap_add<float>(cache, shift);
}

TimedLazyArray<cfloat> EnvSum::complex_time_func(WaveCache& cache, double shift) const {
  return overlap_add<cfloat>(cache, shift);
}

void EnvSum::write_record(RecordSink& out) const {
  out.tag(EnvType::EnvSum);
  out.u64(envs_.size());
  for (const auto& e : envs_) out.child(e);
}

void EnvSum::set_deserialized_env_ptr(std::string_view data, std::size_t& pos,
                                      std::vector<EnvPtr>& nodes) {
  ByteReader in(data, pos);
  for (auto& slot : envs_) {
    slot = resolve_child(nodes, in.u32("a child reference"), "EnvSum");
    deepen_for(slot);
  }
}

EnvPtr EnvSum::deserialize(std::string_view data, std::size_t& pos, NodeArena* arena) {
  ByteReader in(data, pos);
  const std::uint64_t count = in.u64("EnvSum child count");
  if (count > in.remaining() / 4) {
    throw std::runtime_error("Serialized EnvSum claims " + std::to_string(count) +
                             " children, more than the remaining data can refer to.");
  }
  return NodeArena::make_in<EnvSum>(arena, PendingChild{}, static_cast<std::size_t>(count));
}

}  // namespace ondulix
