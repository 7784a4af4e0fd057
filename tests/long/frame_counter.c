/* Preloaded into an SDL program (LD_PRELOAD): counts the texture uploads, one
 * per presented frame plus the black one at start-up, and keeps the count in
 * the file that HALVANE_FRAME_COUNT names, so that a script can wait for a
 * number of frames. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

typedef int (*UpdateTexture)(void*, const void*, const void*, int);

static unsigned long s_uploads;
static int s_file = -1;

static void writeCount(void)
{
    char text[32];
    int length = snprintf(text, sizeof text, "%lu\n", s_uploads);
    if (s_file >= 0 && pwrite(s_file, text, (size_t)length, 0) == length)
        ftruncate(s_file, length);
}

int SDL_UpdateTexture(void* texture, const void* rect, const void* pixels, int pitch)
{
    static UpdateTexture next;
    if (!next) {
        next = (UpdateTexture)dlsym(RTLD_NEXT, "SDL_UpdateTexture");
        const char* path = getenv("HALVANE_FRAME_COUNT");
        if (path)
            s_file = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    ++s_uploads;
    if (s_uploads % 10 == 0)
        writeCount();
    return next(texture, rect, pixels, pitch);
}

__attribute__((destructor)) static void finish(void)
{
    writeCount();
}
