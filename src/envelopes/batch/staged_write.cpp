#include "staged_write.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../core/threads.h"
#include "../sampling/decode.h"

namespace ondulix {

namespace {

// The results a thread keeps between the two passes: about what a core's
// cache holds beside the piece being decoded.
constexpr std::size_t kKeptPerThread = std::size_t{1} << 20;

// Waits until every piece is checked. The wait is short (a piece or two of
// the other threads): spinning a little first spares the sleep and the
// wake-up, which cost more than a small window.
void await_checks(const std::atomic<std::size_t>& checked, std::size_t n) {
  for (int spin = 0; spin < 2000; ++spin) {
    if (checked.load(std::memory_order_acquire) >= n) return;
    _mm_pause();
  }
  for (std::size_t c; (c = checked.load(std::memory_order_acquire)) < n;) checked.wait(c);
}

// One pass over the pieces of windows, each written straight away: by
// write() for a window known sound, by check() otherwise (a call that need
// not be whole). Whether none was refused.
bool one_pass(const std::vector<Piece>& pieces, const std::vector<char>& sound,
              const StagedWork& work) {
  const std::size_t n = pieces.size();
  std::vector<std::exception_ptr> errors(n);
  std::atomic<bool> refused = false;
  std::atomic<std::size_t> next = 0;
  const auto runs = static_cast<std::size_t>(split_work(n, 1).team);
  parallel_for_each(runs, static_cast<int>(runs), [&](std::size_t) {
    const auto scratch = std::make_unique_for_overwrite<std::byte[]>(work.scratch_bytes);
    for (std::size_t p = next++; p < n; p = next++) {
      try {
        if (sound[pieces[p].window]) {
          work.write(p, pieces[p], scratch.get(), nullptr);
        } else if (work.check(p, pieces[p], scratch.get(), nullptr) == Checked::refused) {
          refused = true;
        }
      } catch (...) {
        errors[p] = std::current_exception();
      }
    }
  });
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
  return !refused;
}

}  // namespace

bool staged_write(std::size_t windows, std::size_t length, const StagedWork& work) {
  std::vector<Piece> pieces;
  for (std::size_t w = 0; w < windows; ++w) {
    for (std::size_t from = 0; from < length; from += kStagedPiece)
      pieces.push_back({w, from, std::min(kStagedPiece, length - from)});
  }
  // The windows first, each with whether it is known sound: one on the
  // calling thread alone (its own loops then use the team), several on a
  // team of the size the pieces then take, as a team that changes size from
  // one loop to the next pays its threads' wake-up again once they sleep.
  std::vector<char> sound(windows, 0);
  const auto team = static_cast<std::size_t>(split_work(pieces.size(), 1).team);
  const std::size_t items = windows > 1 ? std::max(windows, team) : windows;
  parallel_for_each(items, num_threads(), [&](std::size_t w) {
    if (w < windows) sound[w] = work.prepare(w) ? 1 : 0;
  });
  if (!work.whole || std::all_of(sound.begin(), sound.end(), [](char s) { return s != 0; }))
    return one_pass(pieces, sound, work);
  const std::size_t n = pieces.size();
  // The first tasks check the pieces, the next write them. Each thread takes
  // the next task until none is left (a thread the machine holds up leaves
  // its share to the others); a write waits until every check is done, and
  // since a task is taken only once every earlier one has been, that wait
  // always ends.
  const std::size_t tasks = 2 * n;
  std::vector<std::exception_ptr> errors(n);
  std::vector<char> done_by_checker(n, 0);  // read only once every piece is checked
  std::atomic<std::size_t> checked = 0;
  std::atomic<bool> refused = false;
  const std::size_t slots = work.kept_bytes == 0 ? 0 : kKeptPerThread / work.kept_bytes;
  const auto runs = static_cast<std::size_t>(split_work(n, 1).team);
  std::atomic<std::size_t> next = 0;
  parallel_for_each(runs, static_cast<int>(runs), [&](std::size_t) {
    const auto scratch = std::make_unique_for_overwrite<std::byte[]>(work.scratch_bytes);
    std::vector<std::unique_ptr<std::byte[]>> room;
    std::vector<std::size_t> kept;  // the pieces whose results room holds, in order
    bool flushed = false;
    // Once every piece is checked: the kept results written, unless refused.
    const auto flush = [&] {
      if (flushed) return;
      flushed = true;
      await_checks(checked, n);
      if (refused) return;
      for (std::size_t i = 0; i < kept.size(); ++i) {
        try {
          work.write(kept[i], pieces[kept[i]], scratch.get(), room[i].get());
        } catch (...) {
          errors[kept[i]] = std::current_exception();
        }
      }
    };
    for (std::size_t t = next++; t < tasks; t = next++) {
      if (t < n) {
        const std::size_t p = t;
        std::byte* keep = nullptr;
        if (!sound[pieces[p].window] && kept.size() < slots) {
          if (room.size() == kept.size())
            room.push_back(std::make_unique_for_overwrite<std::byte[]>(work.kept_bytes));
          keep = room[kept.size()].get();
        }
        try {
          const Checked c = sound[pieces[p].window] ? Checked::passed
                                                    : work.check(p, pieces[p], scratch.get(), keep);
          if (c == Checked::refused) {
            refused = true;
          } else if (c == Checked::kept && keep) {
            kept.push_back(p);
            done_by_checker[p] = 1;
          }
        } catch (...) {
          errors[p] = std::current_exception();
          refused = true;
        }
        if (checked.fetch_add(1, std::memory_order_acq_rel) + 1 == n) checked.notify_all();
        continue;
      }
      flush();
      if (refused) break;
      const std::size_t p = t - n;
      if (done_by_checker[p]) continue;  // its checker writes it
      try {
        work.write(p, pieces[p], scratch.get(), nullptr);
      } catch (...) {
        errors[p] = std::current_exception();
      }
    }
    if (!kept.empty()) flush();
  });
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
  return !refused;
}

namespace {

// The window's length comes from its bounds alone; a decode that disagrees
// is never written into a caller's buffer.
void check_length(const PreparedDecode& prepared, std::size_t length) {
  if (prepared.length != length) {
    throw std::runtime_error("The decoded window has " + std::to_string(prepared.length) +
                             " samples, not the " + std::to_string(length) + " its bounds give.");
  }
}

}  // namespace

double decode_window(WindowStream& stream, WaveCache& wc, const SampleWindow& window,
                     std::size_t length, bool complex, void* out) {
  const PreparedDecode& prepared = stream.window(window.start, window.end);
  check_length(prepared, length);
  constexpr double top = std::numeric_limits<float>::max();
  // Nearly always the tree proves every sample finite: the window is then
  // written straight into place; else through the pieces of decode_windows.
  if (!(stream.magnitude_bound(top) < top))
    return decode_windows({window}, wc, length, complex, out)[0];
  if (complex) {
    prepared.write_widened(static_cast<cfloat*>(out));
  } else {
    prepared.write(static_cast<float*>(out));
  }
  return prepared.start_time;
}

std::vector<double> decode_windows(const std::vector<SampleWindow>& windows, WaveCache& wc,
                                   std::size_t length, bool complex, void* out) {
  const std::size_t count = windows.size();
  std::vector<PreparedDecode> prepared(count);
  std::vector<char> sound(count, 0);
  parallel_for_each(count, num_threads(), [&](std::size_t i) {
    const SampleWindow& w = windows[i];
    prepared[i] = prepare_decode(w.env, wc, w.start, w.end, w.outside);
    check_length(prepared[i], length);
    constexpr double top = std::numeric_limits<float>::max();
    sound[i] = prepared[i].magnitude_bound(0, length, top) < top;
  });
  std::vector<double> times(count);
  for (std::size_t i = 0; i < count; ++i) times[i] = prepared[i].start_time;
  // Nearly always the trees prove every sample finite: each window is then
  // written straight into place, once, one window per thread at a time.
  if (std::all_of(sound.begin(), sound.end(), [](char s) { return s != 0; })) {
    parallel_for_each(count, num_threads(), [&](std::size_t i) {
      if (complex) {
        prepared[i].write_widened(static_cast<cfloat*>(out) + i * length);
      } else {
        prepared[i].write(static_cast<float*>(out) + i * length);
      }
    });
    return times;
  }
  StagedWork work;
  const std::size_t sample = complex ? sizeof(cfloat) : sizeof(float);
  work.scratch_bytes = kStagedPiece * sample;
  work.kept_bytes = kStagedPiece * sample;
  work.prepare = [&](std::size_t i) { return sound[i] != 0; };  // prepared above
  // A piece decoded into `at`: complex samples for a complex decode, else
  // real ones (widened to complex only when written).
  const auto decode = [&](const Piece& piece, std::byte* at) {
    const PreparedDecode& p = prepared[piece.window];
    if (p.is_complex) {
      p.write_part(reinterpret_cast<cfloat*>(at), piece.from, piece.count);
    } else {
      p.write_part(reinterpret_cast<float*>(at), piece.from, piece.count);
    }
  };
  work.check = [&](std::size_t, const Piece& piece, std::byte* scratch, std::byte* keep) {
    decode(piece, keep ? keep : scratch);
    return keep ? Checked::kept : Checked::passed;
  };
  work.write = [&](std::size_t, const Piece& piece, std::byte* scratch, const std::byte* kept) {
    const bool real = !prepared[piece.window].is_complex;
    const std::size_t first = piece.window * length + piece.from;
    if (!complex || !real) {
      // Straight into place when nothing was kept.
      std::byte* dst = static_cast<std::byte*>(out) + first * sample;
      if (kept) {
        std::memcpy(dst, kept, piece.count * sample);
      } else {
        decode(piece, dst);
      }
      return;
    }
    if (!kept) {
      decode(piece, scratch);
      kept = scratch;
    }
    const auto* x = reinterpret_cast<const float*>(kept);
    cfloat* dst = static_cast<cfloat*>(out) + first;
    for (std::size_t k = 0; k < piece.count; ++k) dst[k] = cfloat(x[k], 0.0f);
  };
  staged_write(count, length, work);
  return times;
}

}  // namespace ondulix
