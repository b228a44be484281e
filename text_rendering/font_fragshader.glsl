#version 330

// The atlas holds coverage in its red channel; the text is a light grey
// whose alpha is that coverage, blended over the cleared window.
uniform sampler2DRect atlas;
uniform ivec2 texturesize;

in vec2 atlas_texel;

out vec4 color;

void main()
{
    // Rectangle textures take texel coordinates as they come; keep them on
    // the atlas.
    float coverage = texture(atlas, clamp(atlas_texel, vec2(0.0), vec2(texturesize))).r;
    color = vec4(0.9, 0.9, 0.9, coverage);
}
