/* winsize: resizes a Windows program's window under Wine, as a user dragging
 * its sizing frame would. (Without a window manager, Wine does not take a
 * resize of its X window as one of the Windows window.)
 *
 *   winsize TITLE WIDTH HEIGHT   moves the top-level window titled TITLE to
 *                                the screen's top-left corner and gives it a
 *                                client area of WIDTH x HEIGHT; prints the
 *                                client size it got. Exits 1 when there is no
 *                                such window or it cannot be resized.
 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: winsize TITLE WIDTH HEIGHT\n");
        return 2;
    }
    HWND window = FindWindowA(NULL, argv[1]);
    if (!window) {
        fprintf(stderr, "winsize: no window titled \"%s\"\n", argv[1]);
        return 1;
    }
    RECT outer = {0, 0, atoi(argv[2]), atoi(argv[3])};
    AdjustWindowRectEx(&outer, (DWORD)GetWindowLongA(window, GWL_STYLE), FALSE,
                       (DWORD)GetWindowLongA(window, GWL_EXSTYLE));
    if (!SetWindowPos(window, NULL, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                      SWP_NOZORDER | SWP_NOACTIVATE)) {
        fprintf(stderr, "winsize: the window cannot be resized\n");
        return 1;
    }
    RECT client;
    GetClientRect(window, &client);
    printf("%ld %ld\n", (long)client.right, (long)client.bottom);
    return 0;
}
