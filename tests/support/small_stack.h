// Runs a piece of a test on a thread with a small stack: a walk whose depth
// grows with the tree then crashes the test instead of passing on the main
// thread's large stack.
#pragma once

#include <pthread.h>

#include <cstddef>

namespace testsupport {

// A chain of 20,000 nodes, as 10,000 ascending rules make, is at least
// 640 KB deep for any recursion over it; 256 KiB leaves room for the test
// itself.
inline constexpr std::size_t SMALL_STACK_BYTES = 256 * 1024;

template <typename Body>
void onSmallStack(Body body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, SMALL_STACK_BYTES);
  pthread_t thread;
  const auto run = [](void* argument) -> void* {
    (*static_cast<Body*>(argument))();
    return nullptr;
  };
  pthread_create(&thread, &attributes, run, &body);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

}  // namespace testsupport
