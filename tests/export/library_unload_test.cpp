// A host that lets the library go while a thread that called it still runs:
// that thread must still end at once. (A per-thread state kept by the
// compiler's thread-locals with a destructor held such a thread at its exit
// once the DLL was gone.) The program does not link the library, so letting
// go of it really unloads it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "tools/library_loader.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <time.h>
#endif

namespace {

constexpr std::uint32_t EXIT_WAIT_MS = 5000;
constexpr int WORKER_FINISHED = 7;

// One-way signal between the test and its worker.
class Signal {
  public:
    void Raise() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            raised_ = true;
        }
        changed_.notify_all();
    }
    void Await() {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return raised_; });
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool raised_ = false;
};

struct Worker {
    explicit Worker(LibraryLoader* loaded) : library(loaded) {}
    LibraryLoader* library;
    Signal called;
    Signal unloaded;
    int refusal = 0;
    int number = 0;
    std::string sentence;
};

// Leaves an error of its own for this thread, then outlives the library.
int CallThenAwaitUnload(Worker* worker) {
    worker->refusal = worker->library->SetOption()("no such option", "1");
    char buffer[256] = {};
    worker->number = worker->library->GetLastError()(buffer, sizeof buffer);
    worker->sentence = buffer;
    worker->called.Raise();
    worker->unloaded.Await();
    return WORKER_FINISHED;
}

// The worker's thread, and whether it ended (and with what) within the wait.
class WorkerThread {
  public:
    explicit WorkerThread(Worker* worker) : worker_(worker) { Start(); }
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    bool Started() const { return started_; }
    // True when the thread ended within `waitMs`; `status` its exit value.
    bool EndsWithin(std::uint32_t waitMs, int* status);

  private:
    void Start();
    Worker* worker_;
    bool started_ = false;
#if defined(_WIN32)
    HANDLE thread_ = nullptr;
#else
    pthread_t thread_{};
    bool joined_ = false;
#endif
};

#if defined(_WIN32)
DWORD WINAPI RunWorker(void* worker) {
    return static_cast<DWORD>(CallThenAwaitUnload(static_cast<Worker*>(worker)));
}

void WorkerThread::Start() {
    thread_ = ::CreateThread(nullptr, 0, RunWorker, worker_, 0, nullptr);
    started_ = thread_ != nullptr;
}

bool WorkerThread::EndsWithin(std::uint32_t waitMs, int* status) {
    if (::WaitForSingleObject(thread_, waitMs) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    ::GetExitCodeThread(thread_, &code);
    *status = static_cast<int>(code);
    return true;
}

WorkerThread::~WorkerThread() {
    if (thread_) ::CloseHandle(thread_);
}
#else
void* RunWorker(void* worker) {
    return reinterpret_cast<void*>(
        static_cast<std::intptr_t>(CallThenAwaitUnload(static_cast<Worker*>(worker))));
}

void WorkerThread::Start() {
    started_ = ::pthread_create(&thread_, nullptr, RunWorker, worker_) == 0;
}

bool WorkerThread::EndsWithin(std::uint32_t waitMs, int* status) {
    timespec until{};
    ::clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += static_cast<time_t>(waitMs / 1000);
    void* result = nullptr;
    joined_ = ::pthread_timedjoin_np(thread_, &result, &until) == 0;
    if (joined_) *status = static_cast<int>(reinterpret_cast<std::intptr_t>(result));
    return joined_;
}

// A thread that never ended is left behind rather than waited for.
WorkerThread::~WorkerThread() {
    if (started_ && !joined_) ::pthread_detach(thread_);
}
#endif

TEST(LibraryUnloadTest, AThreadThatCalledTheLibraryEndsAtOnceAfterTheLibraryIsGone) {
    const std::string path = LibraryLoader::DefaultPath();
    LibraryLoader library;
    ASSERT_TRUE(library.Load(path)) << library.Failure();
    Worker worker(&library);
    WorkerThread thread(&worker);
    ASSERT_TRUE(thread.Started());
    worker.called.Await();
    EXPECT_EQ(worker.refusal, -1);
    EXPECT_NE(worker.number, 0);
    EXPECT_NE(worker.sentence, "");

    library.Unload();
    const bool unloadedAtOnce = !LibraryLoader::InProcess(path);
    worker.unloaded.Raise();

    int status = 0;
    ASSERT_TRUE(thread.EndsWithin(EXIT_WAIT_MS, &status))
        << "the worker was still running " << EXIT_WAIT_MS << " ms after it was let go";
    EXPECT_EQ(status, WORKER_FINISHED);
    EXPECT_TRUE(unloadedAtOnce) << "the library stayed in the process while the worker lived";
    EXPECT_FALSE(LibraryLoader::InProcess(path));
}

}  // namespace
