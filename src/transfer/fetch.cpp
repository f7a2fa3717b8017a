#include "transfer/fetch.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/console.h"
#include "base/format.h"
#include "base/text.h"
#include "base/thread.h"
#include "guide/guide.h"
#include "library/journal.h"
#include "library/library.h"
#include "library/preflight.h"
#include "platform/disk.h"
#include "platform/path.h"
#include "transfer/progress.h"
#include "transfer/receive.h"

namespace quillmere {

namespace {

// Completion lines: every 250th, and new files that are large or among the first eleven.
constexpr int64_t kLineEvery = 250;
constexpr int64_t kLargeFile = 250000000;
constexpr int64_t kFirstLines = 11;
// Finisher threads per worker. On ext4, with 6 workers and 2,000 files of 64 KiB, three per
// worker ended the run about a quarter sooner than one per worker: the disk serves more
// flushes at once, and more journal lines share each of the journal's flushes.
constexpr int kFinishersPerWorker = 3;

// An unbuffered hand-over: a send completes only when a worker takes the file, so no file is
// ever held where no worker has it.
class Handover {
 public:
  // Offers f until a worker takes it (true) or ctx is cancelled first (false; withdrawn).
  bool send(const File& f, const Context& ctx) {
    Context::Registration wake = ctx.onCancel([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    offered_ = &f;
    taken_ = false;
    cv_.notify_all();
    cv_.wait(lock, [&] { return taken_ || ctx.canceled(); });
    if (taken_) return true;
    offered_ = nullptr;
    return false;
  }

  // The next file, or nullptr once the hand-over is closed.
  const File* take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return offered_ != nullptr || closed_; });
    const File* f = offered_;
    offered_ = nullptr;
    taken_ = f != nullptr;
    cv_.notify_all();
    return f;
  }

  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  const File* offered_ = nullptr;  // guarded by mu_
  bool taken_ = false;             // guarded by mu_
  bool closed_ = false;            // guarded by mu_
};

// Finishing a file (the data flush, the link, the journal line and its flush) costs the
// disk's sync latency, milliseconds per file and no network at all; a worker that did it
// itself would leave its connection idle that long for every small file. The finisher's
// threads take each delivered file instead, so its worker starts the next transfer at once,
// and their flushes run side by side, sharing the file system's journal commits and the
// verification journal's group commit. At most as many files wait as there are threads, so
// open partial files stay bounded. Without threads (the system refused them) each file is
// finished by the worker that delivered it.
class Finisher {
 public:
  using Job = std::function<void()>;

  // Runs every job submitted so far, then stops its threads.
  ~Finisher() { stop(); }

  // Error: a thread the system refused (the threads already started stay).
  Error start(int threads) {
    for (int i = 0; i < threads; ++i) {
      Result<std::thread> t = startThread("a finisher", [this] { loop(); });
      if (!t.ok()) return t.error();
      threads_.push_back(std::move(*t));
    }
    return {};
  }

  // Queues job, waiting while the queue is full; runs it at once where no thread started.
  void submit(Job job) {
    if (threads_.empty()) {
      job();
      return;
    }
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return queue_.size() < threads_.size(); });
    queue_.push_back(std::move(job));
    cv_.notify_all();
  }

  // Waits until every job submitted has run.
  void stop() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void loop() {
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      if (queue_.empty()) return;  // closed and drained
      Job job = std::move(queue_.front());
      queue_.pop_front();
      cv_.notify_all();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  // Filled before the workers start and emptied after they have ended, so submit reads it
  // without the mutex.
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> queue_;  // guarded by mu_
  bool closed_ = false;    // guarded by mu_
};

struct Run {
  const Context& scope;  // the fetch-level scope
  const ConfinedDir& library;
  journal& log;
  Client& client;
  progress& counters;
  Handover& queue;
  Finisher& finisher;
  int64_t total;
};

// Counts and reports the outcome of one file. Returns false when the run must stop.
bool settle(Run& run, const File& f, const Result<bool>& outcome) {
  if (!outcome.ok()) {
    if (run.scope.canceled()) return false;
    const Error& failure = outcome.error();
    run.counters.failed.fetch_add(1, std::memory_order_relaxed);
    writeErr(format("FAILED  %s   %v\n", f.Path, failure));
    // A failed file operation (a full disk, a read-only drive) would fail every other file
    // the same way: stop the run rather than report it thousands of times.
    if (isPathError(failure)) {
      run.scope.cancel();
      return false;
    }
    return true;
  }
  bool reused = *outcome;
  if (reused) run.counters.skipped.fetch_add(1, std::memory_order_relaxed);
  int64_t c = run.counters.completed.fetch_add(1, std::memory_order_relaxed) + 1;
  run.counters.doneBytes.fetch_add(f.Size, std::memory_order_relaxed);
  if (c % kLineEvery == 0 || (!reused && (f.Size >= kLargeFile || c <= kFirstLines))) {
    writeOut(format("  [%d/%d]  %s  %s\n", c, run.total, human(f.Size), f.Path));
  }
  return true;
}

// The rest of receive and then the journal line, on a finisher thread.
void finish(Run& run, const File& f, Delivery& delivery) {
  Result<bool> done = delivery.complete();
  if (done.ok()) {
    if (Error e = run.log.mark(run.library, *done, f)) done = e;
  }
  // A stop has cancelled the scope, which the workers see.
  settle(run, f, done);
}

void work(Run& run) {
  while (const File* f = run.queue.take()) {
    if (run.scope.canceled()) return;  // the file just taken is neither counted nor reported
    Result<Delivery> delivered =
        deliver(run.scope, run.library, run.log, run.client, run.counters, *f);
    if (!delivered.ok()) {
      if (!settle(run, *f, delivered.error())) return;
      continue;
    }
    auto delivery = std::make_shared<Delivery>(std::move(*delivered));
    run.finisher.submit([&run, f, delivery] { finish(run, *f, *delivery); });
  }
}

// Starts the reporter and the workers, feeds them and waits for the workers. Error: a thread
// that the system refused to start (the files are then not fed).
Error transfer(Run& run, int jobs, const Selection& selection, std::chrono::milliseconds every,
               std::thread& reporter) {
  Result<std::thread> started = startThread("the progress reporter", [&run, every] {
    report(run.counters, run.scope, run.total, every);
  });
  if (!started.ok()) return started.error();
  reporter = std::move(*started);
  std::vector<std::thread> workers;
  // A single worker keeps one finisher, so that its files complete, and their lines come, in
  // selection order. Fewer finishers than asked for only make finishing slower.
  run.finisher.start(jobs == 1 ? 1 : jobs * kFinishersPerWorker).ignore();
  Error refused;
  for (int i = 0; i < jobs; ++i) {
    Result<std::thread> worker = startThread("a worker", [&run] { work(run); });
    if (!worker.ok()) {
      refused = worker.error();
      run.scope.cancel();  // the workers already started stop at once
      break;
    }
    workers.push_back(std::move(*worker));
  }
  for (const File& f : selection.Files) {
    if (!run.queue.send(f, run.scope)) break;
  }
  run.queue.close();
  for (std::thread& w : workers) w.join();
  run.finisher.stop();
  return refused;
}

}  // namespace

Error fetch(const Context& root, const Catalog& catalog, const std::string& destination, int jobs,
            const Selection& selection) {
  return fetch(root, catalog, destination, jobs, selection, Policy{});
}

Error fetch(const Context& root, const Catalog& catalog, const std::string& destination, int jobs,
            const Selection& selection, const Policy& policy) {
  // Declared in the order of acquisition, so an early return releases in reverse order.
  Result<ConfinedDir> library = archiveRoot(destination, true);
  if (!library.ok()) return library.error();
  Result<OpenFile> lockFile = openRecord(*library, kLockFile);
  if (!lockFile.ok()) return lockFile.error();
  if (Error e = lock(*lockFile)) return e;
  Result<Space> space = preflight(destination, selection);
  if (!space.ok()) return space.error();
  if (!leavesMargin(*space)) {
    return Error::msg("free space changed. Check the drive and try again");
  }
  Result<std::unique_ptr<journal>> log = openJournal(*library);
  if (!log.ok()) return log.error();
  Result<std::string> startPage = writeGuide(catalog, *library, selection);
  if (!startPage.ok()) return startPage.error();
  writeOut(format("\nOffline guide   %s\n\n",
                  joinPath(destination, std::string(kLibraryFolder) + "/" + *startPage)));

  progress counters;
  Context scope = root.child();
  Result<std::unique_ptr<Client>> client = makeClient(policy);
  if (!client.ok()) return client.error();
  Handover queue;
  Finisher finisher;
  const int64_t total = static_cast<int64_t>(selection.Files.size());
  Run run{scope, *library, **log, **client, counters, queue, finisher, total};
  std::thread reporter;
  Error outcome = transfer(run, jobs, selection, policy.reportEvery, reporter);

  if (outcome.ok()) {
    writeOut(format("\n%d of %d ready. %d reused from the verification log. %s received.\n",
                    counters.completed.load(), total, counters.skipped.load(),
                    human(counters.network.load())));
    if (root.canceled()) {
      outcome = Error::msg("paused. Run the same command again to resume");
    } else if (counters.failed.load() <= 0 && counters.completed.load() == total) {
      writeOut(format("Ready. Open Library/%s and run verify to reread the files from disk.\n",
                      *startPage));
    } else {
      outcome = errorf("%d failures. Check the messages above and rerun fetch to resume",
                       counters.failed.load());
    }
  }

  (*client)->closeIdle();
  scope.cancel();  // stops the reporter, which may still have printed one line
  if (reporter.joinable()) reporter.join();
  // Every journal line was flushed to stable storage when it was written, and the lock file
  // is never written, so a failed close loses nothing.
  (*log)->close().ignore();
  lockFile->close().ignore();
  library->close().ignore();
  return outcome;
}

}  // namespace quillmere
