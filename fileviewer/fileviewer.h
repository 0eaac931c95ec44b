// The file viewer and the thumbnail service as the application shell starts
// and stops them. Starts return 0 or -1; only the first call does anything.
#pragma once

int file_viewer_init();
void file_viewer_exit();
int thumb_service_init();
void thumb_service_shutdown();
bool thumb_service_running();
