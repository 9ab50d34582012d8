// A pointer of each thread's own, kept by the system rather than by the
// compiler's thread-local storage: a library that keeps per-thread state
// with a destructor in compiler thread-locals holds every thread that used
// it at that thread's exit once the library is unloaded (MinGW's runtime),
// while a system slot lets the library go cleanly.
#pragma once

// The calling convention the system calls a slot's release function with.
#if defined(_WIN32)
#define QUENDO_SLOT_RELEASE __stdcall
#else
#define QUENDO_SLOT_RELEASE
#endif

namespace platform {

class ThreadSlot {
  public:
    using Release = void(QUENDO_SLOT_RELEASE*)(void* value);

    // `release` frees a thread's value when the thread ends; on Windows also
    // every live thread's value when the slot goes (the library unloaded).
    explicit ThreadSlot(Release release);
    ~ThreadSlot();
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

    // False when the system had no slot to give.
    bool Usable() const { return usable_; }
    // The calling thread's value, null before its first Set.
    void* Get() const;
    bool Set(void* value);

  private:
    unsigned long index_ = 0;
    bool usable_ = false;
};

}  // namespace platform
