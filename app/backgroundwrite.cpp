#include "app/backgroundwrite.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/diagstrm.h"
#include "app/errorcodes.h"

namespace backgroundwrite {

struct File::Shared {
  std::unique_ptr<char[]> streamBuffer;  // declared first: the stream uses it until it is closed
  CFile file;
  std::string path;
  diagstream* diag;
};

namespace {

// Memory of the texts handed over and not yet written: a writer that gets
// ahead of the disk by more waits, and so does a step's end of the files.
constexpr std::size_t kMaxPendingBytes = std::size_t{64} << 20;

struct Failure {
  int code;
  std::string entry;
  diagstream* diag;
};

[[noreturn]] void Report(const Failure& f) {
  *f.diag << f.entry << "[end-entry]";
  throw f.code;
}

Failure WriteFailure(const File::Shared& s) {
  return {kWriteError, "FATAL: write error " + s.path + " ! (" + std::to_string(kWriteError) + ")", s.diag};
}

struct Job {
  enum class Kind { kWrite, kClose, kRename } kind = Kind::kWrite;
  std::shared_ptr<File::Shared> file;  // write, close
  Text text;                           // write
  std::string from, to;                // rename
  diagstream* diag = nullptr;          // rename
  std::size_t bytes = 0;               // memory of the text
  std::string path;                    // write, close: the file's name

  // The names the job touches.
  std::vector<const std::string*> Paths() const {
    if (kind == Kind::kRename) return {&from, &to};
    return {&path};
  }

  // Does the job; after an earlier failure only what releases the file.
  std::optional<Failure> Run(bool failedBefore) {
    switch (kind) {
      case Kind::kWrite:
        if (failedBefore) return std::nullopt;
        for (const Piece& p : text)
          if (std::fwrite(p.chars.data(), 1, p.length, file->file) != p.length) return WriteFailure(*file);
        return std::nullopt;
      case Kind::kClose: {
        const bool flushed = std::fflush(file->file) == 0;
        const bool closed = file->file.close();
        if (failedBefore) return std::nullopt;
        if (!flushed) return WriteFailure(*file);
        if (!closed) return Failure{kGridWriteCloseError, "FATAL: error closing " + file->path, file->diag};
        return std::nullopt;
      }
      case Kind::kRename:
        if (failedBefore) return std::nullopt;
        if (std::rename(from.c_str(), to.c_str()) != 0) {
          std::array<char, 256> text{};  // strerror_r: the writer thread shares no buffer with the others
          return Failure{kWriteError,
                         "FATAL: error renaming " + from + " to " + to + " (" +
                             strerror_r(errno, text.data(), text.size()) + ")",
                         diag};
        }
        return std::nullopt;
    }
    return std::nullopt;
  }
};

std::size_t Capacity(const Text& text) {
  std::size_t bytes = 0;
  for (const Piece& p : text) bytes += p.chars.capacity();
  return bytes;
}

// The writer thread and its queue, one per process, started with its first
// job. It blocks every signal, so that the handlers run on the other threads
// and no write of its own is broken off.
class Writer {
 public:
  static Writer& Get() {
    static Writer writer;
    return writer;
  }

  void Submit(Job job) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return pendingBytes_ == 0 || pendingBytes_ + job.bytes <= kMaxPendingBytes; });
    if (!thread_.joinable()) Start();
    pendingBytes_ += job.bytes;
    for (const std::string* path : job.Paths()) {
      ++pendingPaths_[*path];
      handedPaths_.insert(*path);
    }
    pendingJobs_.fetch_add(1, std::memory_order_release);
    queue_.push_back(std::move(job));
    wake_.notify_one();
  }

  // Whether a job handed over since the last wait writes, closes or renames a file of this name.
  bool Handed(const std::string& path) {
    const std::lock_guard lock(mutex_);
    return handedPaths_.contains(path);
  }

  // Waits until no job handed over writes, closes or renames a file of this name.
  void WaitFor(const std::string& path) {
    if (pendingJobs_.load(std::memory_order_acquire) == 0) return;
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return !pendingPaths_.contains(path); });
  }

  // Waits until every job handed over is done; the first failure since the
  // last wait that took it, if any.
  std::optional<Failure> Wait(bool take = true) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return queue_.empty() && !busy_; });
    if (!take) return std::nullopt;
    handedPaths_.clear();
    return std::exchange(failure_, std::nullopt);
  }

  Text Take(std::size_t pieces) {
    Text text;
    {
      const std::lock_guard lock(mutex_);
      // The spare of the most pieces, so that no buffer of it is dropped for a short text.
      const auto most = std::max_element(spare_.begin(), spare_.end(),
                                         [](const Text& a, const Text& b) { return a.size() < b.size(); });
      if (most != spare_.end() && pieces > 1) {
        text = std::move(*most);
        spare_.erase(most);
        spareBytes_ -= Capacity(text);
      }
    }
    text.resize(pieces);
    return text;
  }

  ~Writer() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Start() {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    thread_ = std::thread([this] { Loop(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  void Loop() {
    // A batch thread: woken by a hand-over, the writer does not preempt the
    // thread that handed the job over (which the step waits for), it takes a
    // core when one comes free.
    sched_param batch{};
    sched_setscheduler(0, SCHED_BATCH, &batch);
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopped, nothing left
      Job job = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      const bool failedBefore = failure_.has_value();
      lock.unlock();
      std::optional<Failure> failure = job.Run(failedBefore);
      job.file.reset();  // the last job of a file closes what its writer left open
      lock.lock();
      if (failure && !failure_) failure_ = std::move(failure);
      pendingBytes_ -= job.bytes;
      for (const std::string* path : job.Paths())
        if (auto at = pendingPaths_.find(*path); at != pendingPaths_.end() && --at->second == 0) pendingPaths_.erase(at);
      pendingJobs_.fetch_sub(1, std::memory_order_release);
      if (job.text.size() > 1 && spareBytes_ + job.bytes <= kMaxPendingBytes) {
        spareBytes_ += job.bytes;
        spare_.push_back(std::move(job.text));
      }
      busy_ = false;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Job> queue_;
  std::size_t pendingBytes_ = 0;
  std::unordered_map<std::string, int> pendingPaths_;  // names of the jobs not done, with their counts
  std::unordered_set<std::string> handedPaths_;        // names of the jobs handed over since the last wait
  std::atomic<int> pendingJobs_{0};
  bool busy_ = false;
  bool stop_ = false;
  std::optional<Failure> failure_;
  std::vector<Text> spare_;
  std::size_t spareBytes_ = 0;
  std::thread thread_;
};

std::atomic<bool> gInStep{false};

// In a step the job goes to the writer; otherwise it is done here and now.
void Hand(Job job) {
  if (gInStep.load(std::memory_order_acquire)) {
    Writer::Get().Submit(std::move(job));
    return;
  }
  if (const std::optional<Failure> failure = job.Run(false)) Report(*failure);
}

}  // namespace

Text TakeText(std::size_t pieces) { return Writer::Get().Take(pieces); }

void WaitFor(const std::string& path) { Writer::Get().WaitFor(path); }

Step::Step() { gInStep.store(true, std::memory_order_release); }

Step::~Step() {
  if (!open_) return;
  gInStep.store(false, std::memory_order_release);
  Writer::Get().Wait();
}

void Step::Finish() {
  if (!open_) return;
  open_ = false;
  gInStep.store(false, std::memory_order_release);
  if (const std::optional<Failure> failure = Writer::Get().Wait()) Report(*failure);
}

File::File(CFile file, std::string path, diagstream& diag, std::size_t streamBuffer)
    : shared_(std::make_shared<Shared>()) {
  if (streamBuffer > 0) {
    shared_->streamBuffer = std::make_unique_for_overwrite<char[]>(streamBuffer);
    std::setvbuf(file, shared_->streamBuffer.get(), _IOFBF, streamBuffer);
  }
  shared_->file = std::move(file);
  shared_->path = std::move(path);
  shared_->diag = &diag;
}

void File::Write(Text text) {
  Job job;
  job.kind = Job::Kind::kWrite;
  job.file = shared_;
  job.path = shared_->path;
  job.bytes = Capacity(text);
  job.text = std::move(text);
  Hand(std::move(job));
}

void File::Close() {
  Job job;
  job.kind = Job::Kind::kClose;
  job.file = shared_;
  job.path = shared_->path;
  Hand(std::move(job));
}

void File::Remove() {
  if (gInStep.load(std::memory_order_acquire)) Writer::Get().Wait(false);  // a failure there is the step's to report
  shared_->file.close();
  std::remove(shared_->path.c_str());
}

File::~File() = default;

void Rename(const std::string& from, const std::string& to, diagstream& diag) {
  Job job;
  job.kind = Job::Kind::kRename;
  job.from = from;
  job.to = to;
  job.diag = &diag;
  // A file written in place (a binary grid, a stack that every process wrote,
  // which the other processes may open again at once) is renamed now.
  Writer& writer = Writer::Get();
  if (gInStep.load(std::memory_order_acquire) && (writer.Handed(from) || writer.Handed(to)))
    Hand(std::move(job));
  else if (const std::optional<Failure> failure = job.Run(false))
    Report(*failure);
}

}  // namespace backgroundwrite
