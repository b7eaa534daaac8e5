// The one place the version lives: the DLL's VERSIONINFO resource and the tools' --version read it.
#pragma once

#define LRGB_VERSION_MAJOR 1
#define LRGB_VERSION_MINOR 0
#define LRGB_VERSION_PATCH 0

#define LRGB_STRINGIFY_(x) #x
#define LRGB_STRINGIFY(x) LRGB_STRINGIFY_(x)
#define LRGB_VERSION_STRING \
    LRGB_STRINGIFY(LRGB_VERSION_MAJOR) "." LRGB_STRINGIFY(LRGB_VERSION_MINOR) "." LRGB_STRINGIFY(LRGB_VERSION_PATCH)

#define LRGB_PRODUCT_NAME "L_RGB reader for Tulvo"
#define LRGB_FILE_DESCRIPTION "RGB/IPR image reader plug-in for Tulvo"
#define LRGB_MODULE_NAME "L_RGB.dll"
