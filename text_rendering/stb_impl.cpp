// The one translation unit that compiles stb's implementations, so that
// every build of the project (sanitizers and fuzzing included) instruments them.
#define STB_TRUETYPE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#include <stb/stb_truetype.h>
