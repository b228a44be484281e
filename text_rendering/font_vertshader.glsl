#version 330

// Window pixels (origin top-left, y down) in, clip space out.
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 texel;

uniform ivec2 viewsize;

out vec2 atlas_texel;

void main()
{
    vec2 ndc = position / vec2(viewsize) * 2.0 - 1.0;
    gl_Position = vec4(ndc.x, -ndc.y, 0.0, 1.0);
    atlas_texel = texel;
}
