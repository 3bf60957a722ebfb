#include "service/piecewise_zlib.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <semaphore>
#include <thread>
#include <vector>

namespace tarvo::service {
namespace {

// Three threads keep up with one answer's text as it is written; one writer
// at a time, so that many large answers at once do not all pay zlib's longer
// time (the others keep their single libdeflate call).
constexpr int kPoolThreads = 3;
constexpr std::ptrdiff_t kWriters = 1;
constexpr std::size_t kWindowBytes = 32768;

class Pool {
 public:
  Pool() {
    for (int i = 0; i < kPoolThreads; ++i) threads_.emplace_back([this] { Run(); });
  }
  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void Post(std::packaged_task<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      if (idle_ == 0) return;  // a busy thread takes it when it is done
    }
    wake_.notify_one();
  }
  std::counting_semaphore<kWriters>& writers() { return writers_; }

 private:
  void Run() {
    for (;;) {
      std::packaged_task<void()> task;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
        --idle_;
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> tasks_;
  bool stop_ = false;
  int idle_ = 0;
  std::counting_semaphore<kWriters> writers_{kWriters};
  std::vector<std::thread> threads_;  // last: started once the rest is ready
};

Pool& ThePool() {
  static Pool pool;
  return pool;
}

// A raw deflate stream each thread keeps and resets for every piece.
struct ThreadDeflater {
  z_stream zs{};
  bool ready = false;
  ThreadDeflater() {
    ready = deflateInit2(&zs, kPiecewiseZlibLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~ThreadDeflater() {
    if (ready) deflateEnd(&zs);
  }
};

z_stream& ThreadStream() {
  thread_local ThreadDeflater deflater;
  if (!deflater.ready) throw std::bad_alloc();
  if (deflateReset(&deflater.zs) != Z_OK) throw std::bad_alloc();
  return deflater.zs;
}

}  // namespace

struct PiecewiseZlibWriter::Piece {
  std::string text;
  std::string zipped;  // its first zipped_bytes; kept larger for the next text
  std::size_t zipped_bytes = 0;
  std::uint32_t adler = 0;
  std::future<void> done;  // not valid for the last piece, compressed in place
};

// The pieces of the thread's writer; a piece stays where it is while more are
// added. Kept between answers up to kKeptPieces.
struct PiecewiseZlibWriter::State {
  std::vector<std::unique_ptr<Piece>> pieces;
  std::size_t used = 0;
};

namespace {

constexpr std::size_t kKeptPieces = 16;

void DeflatePiece(PiecewiseZlibWriter::Piece& piece, const PiecewiseZlibWriter::Piece* before,
                  bool last) {
  z_stream& zs = ThreadStream();
  if (before && !before->text.empty()) {
    const std::size_t n = std::min(kWindowBytes, before->text.size());
    const auto* window =
        reinterpret_cast<const Bytef*>(before->text.data() + before->text.size() - n);
    if (deflateSetDictionary(&zs, window, static_cast<uInt>(n)) != Z_OK) throw std::bad_alloc();
  }
  piece.adler = libdeflate_adler32(1, piece.text.data(), piece.text.size());
  zs.next_in = reinterpret_cast<Bytef*>(piece.text.data());
  zs.avail_in = static_cast<uInt>(piece.text.size());
  // The bound is for one call with Z_FINISH; a sync flush adds its 5-byte
  // empty block, and a too small buffer is grown below all the same.
  const std::size_t bound = deflateBound(&zs, piece.text.size()) + 16;
  if (piece.zipped.size() < bound) piece.zipped.resize(bound);
  std::size_t used = 0;
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(piece.zipped.data() + used);
    zs.avail_out = static_cast<uInt>(piece.zipped.size() - used);
    const int rc = deflate(&zs, flush);
    if (rc == Z_STREAM_ERROR) throw std::bad_alloc();
    used = piece.zipped.size() - zs.avail_out;
    const bool done = last ? rc == Z_STREAM_END : zs.avail_in == 0 && zs.avail_out != 0;
    if (done) break;
    piece.zipped.resize(piece.zipped.size() * 2);
  }
  piece.zipped_bytes = used;
}

}  // namespace

std::unique_ptr<PiecewiseZlibWriter> PiecewiseZlibWriter::TryStart() {
  thread_local State state;
  if (!ThePool().writers().try_acquire()) return nullptr;
  try {
    return std::unique_ptr<PiecewiseZlibWriter>(new PiecewiseZlibWriter(state));
  } catch (...) {
    ThePool().writers().release();
    throw;
  }
}

PiecewiseZlibWriter::PiecewiseZlibWriter(State& state) : state_(state) { state_.used = 0; }

PiecewiseZlibWriter::~PiecewiseZlibWriter() {
  // All first: a piece still being compressed reads the text before it.
  for (std::size_t i = 0; i < state_.used; ++i) {
    Piece& piece = *state_.pieces[i];
    if (piece.done.valid()) piece.done.wait();
    piece.done = {};
  }
  for (std::size_t i = 0; i < state_.used; ++i) state_.pieces[i]->text.clear();
  if (state_.pieces.size() > kKeptPieces) state_.pieces.resize(kKeptPieces);
  state_.used = 0;
  ThePool().writers().release();
}

PiecewiseZlibWriter::Piece& PiecewiseZlibWriter::Next(std::string& text) {
  auto& pieces = state_.pieces;
  if (state_.used == pieces.size()) pieces.push_back(std::make_unique<Piece>());
  Piece& piece = *pieces[state_.used++];
  piece.text.swap(text);
  text.clear();
  return piece;
}

void PiecewiseZlibWriter::Add(std::string& text) {
  Piece& piece = Next(text);
  const Piece* before = state_.used > 1 ? state_.pieces[state_.used - 2].get() : nullptr;
  std::packaged_task<void()> task([&piece, before] { DeflatePiece(piece, before, false); });
  piece.done = task.get_future();
  ThePool().Post(std::move(task));
}

std::string PiecewiseZlibWriter::Finish(std::string& last) {
  Piece& end = Next(last);
  DeflatePiece(end, state_.used > 1 ? state_.pieces[state_.used - 2].get() : nullptr, true);

  // The header names the compression level class of zlib's level (1: fast).
  constexpr unsigned kCmf = 0x78;  // deflate, 32 KiB window
  constexpr unsigned kFlevel = kPiecewiseZlibLevel < 2    ? 0
                               : kPiecewiseZlibLevel < 6  ? 1
                               : kPiecewiseZlibLevel == 6 ? 2
                                                          : 3;
  constexpr unsigned kFlg0 = kFlevel << 6;
  constexpr unsigned kFlg = kFlg0 + (31 - (kCmf * 256 + kFlg0) % 31) % 31;
  std::size_t size = 2 + 4;
  for (std::size_t i = 0; i < state_.used; ++i) {
    Piece& piece = *state_.pieces[i];
    if (piece.done.valid()) piece.done.get();
    size += piece.zipped_bytes;
  }
  std::string out;
  out.reserve(size);
  out += static_cast<char>(kCmf);
  out += static_cast<char>(kFlg);
  uLong adler = adler32(0, nullptr, 0);
  for (std::size_t i = 0; i < state_.used; ++i) {
    const Piece& piece = *state_.pieces[i];
    out.append(piece.zipped.data(), piece.zipped_bytes);
    adler = adler32_combine(adler, piece.adler, static_cast<z_off_t>(piece.text.size()));
  }
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((adler >> shift) & 0xFF);
  return out;
}

}  // namespace tarvo::service
