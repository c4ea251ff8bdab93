/* The program's resource ids: read by windres for korvex-host.rc and by the
   tray code that loads them, so both name the same icon. Plain #defines, as
   the resource compiler takes no C++. */
#ifndef KORVEX_RESOURCE_IDS_H
#define KORVEX_RESOURCE_IDS_H

/* The program's icon (Explorer, the mapping window's title bar). */
#define IDI_KORVEX_APP 1
/* The notification-area icons: ready, and a device in control. */
#define IDI_KORVEX_TRAY_READY 2
#define IDI_KORVEX_TRAY_CONTROLLED 3

#endif
