// The tests decode PNGs with stb_image; its implementation is compiled here once.
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
