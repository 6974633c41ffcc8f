// Preloaded (LD_PRELOAD) into the real program by the way-out tests, to hold the system-wide
// executor from the outside. Once the file $SONMERITH_TEST_HOLD_ARMED exists, the first rename
// onto a file named $SONMERITH_TEST_HOLD_RENAME never returns: the thread that saves the
// settings file that way holds the executor's lock for good, and nothing else (the bridges'
// own slots are free). Before it stops, it creates the file $SONMERITH_TEST_HOLD_MARK, so the
// test knows. Processes the program starts are not given the shim.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char* hold_name;
static char* hold_armed;
static char* hold_mark;
static atomic_int held;

static char* copy_of(const char* name) {
    const char* value = getenv(name);
    return value != NULL ? strdup(value) : NULL;
}

__attribute__((constructor)) static void read_settings(void) {
    hold_name = copy_of("SONMERITH_TEST_HOLD_RENAME");
    hold_armed = copy_of("SONMERITH_TEST_HOLD_ARMED");
    hold_mark = copy_of("SONMERITH_TEST_HOLD_MARK");
    unsetenv("LD_PRELOAD");
}

static void hold_if_asked(const char* target) {
    if (hold_name == NULL || hold_armed == NULL || target == NULL) return;
    // A rename may name its target by a path or relative to a folder it holds open.
    const char* slash = strrchr(target, '/');
    if (strcmp(slash != NULL ? slash + 1 : target, hold_name) != 0) return;
    if (access(hold_armed, F_OK) != 0) return;
    if (atomic_exchange(&held, 1) != 0) return;
    if (hold_mark != NULL) {
        FILE* mark = fopen(hold_mark, "we");
        if (mark != NULL) fclose(mark);
    }
    for (;;) pause();
}

int rename(const char* from, const char* to) {
    hold_if_asked(to);
    int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    hold_if_asked(to);
    int (*real)(int, const char*, int, const char*) =
        (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    hold_if_asked(to);
    int (*real)(int, const char*, int, const char*, unsigned int) =
        (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
    return real(from_dir, from, to_dir, to, flags);
}
