// An object made on first use and never destroyed, held in the library's own
// storage rather than on the heap: threads may still use it while the
// process ends, and when the library is unloaded no heap block is left that
// nothing points to any more.
#pragma once

#include <new>

namespace platform {

template <typename T>
class NeverDestroyed {
  public:
    NeverDestroyed() { new (storage_) T(); }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& Get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

  private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace platform
