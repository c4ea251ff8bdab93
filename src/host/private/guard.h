#pragma once
// The host's private folder is for the host library (and its test probe)
// alone: a face that includes one of these headers does not build.
#ifndef KORVEX_HOST_PRIVATE
#error "host/private is the host library's own; include host/host.h"
#endif
