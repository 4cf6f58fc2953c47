// Lock contracts the compiler checks: clang's thread-safety analysis
// (-Wthread-safety) reads these attributes; other compilers see nothing.
// A member marked GUARDED_BY(mu) may only be touched with mu held; a
// function marked REQUIRES(mu) may only be called with it held. The
// analysis leaves constructors and destructors alone.
#ifndef KPUB_THREAD_ANNOTATIONS_H_
#define KPUB_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define KPUB_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define KPUB_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) KPUB_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY KPUB_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) KPUB_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) KPUB_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define REQUIRES(...) KPUB_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) KPUB_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) KPUB_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KPUB_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KPUB_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) KPUB_THREAD_ATTRIBUTE(assert_capability(x))
#define RETURN_CAPABILITY(x) KPUB_THREAD_ATTRIBUTE(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS KPUB_THREAD_ATTRIBUTE(no_thread_safety_analysis)

#endif  // KPUB_THREAD_ANNOTATIONS_H_
