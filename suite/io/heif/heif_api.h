#pragma once
// libheif's functions, loaded on the first HEIF file instead of at every start: libheif brings
// the HEVC and AV1 codecs (x265, libde265, aom, dav1d), whose loading and static
// initialisation would cost every process a few milliseconds. Only libheif's header is used at
// build time; the functions come from the shared library through this table.
#include <string>

#include <libheif/heif.h>

namespace vxheif {

// Every libheif function the codec calls.
#define VX_LIBHEIF_FUNCTIONS(F) \
  F(heif_init) \
  F(heif_have_decoder_for_format) \
  F(heif_have_encoder_for_format) \
  F(heif_context_alloc) \
  F(heif_context_free) \
  F(heif_context_set_maximum_image_size_limit) \
  F(heif_context_set_max_decoding_threads) \
  F(heif_context_read_from_reader) \
  F(heif_context_get_primary_image_handle) \
  F(heif_context_get_number_of_top_level_images) \
  F(heif_context_get_encoder_for_format) \
  F(heif_context_encode_image) \
  F(heif_context_add_exif_metadata) \
  F(heif_context_add_XMP_metadata) \
  F(heif_context_write) \
  F(heif_image_handle_release) \
  F(heif_image_handle_get_width) \
  F(heif_image_handle_get_height) \
  F(heif_image_handle_has_alpha_channel) \
  F(heif_image_handle_is_premultiplied_alpha) \
  F(heif_image_handle_get_luma_bits_per_pixel) \
  F(heif_image_handle_get_number_of_metadata_blocks) \
  F(heif_image_handle_get_list_of_metadata_block_IDs) \
  F(heif_image_handle_get_metadata_type) \
  F(heif_image_handle_get_metadata_content_type) \
  F(heif_image_handle_get_metadata_size) \
  F(heif_image_handle_get_metadata) \
  F(heif_image_handle_get_raw_color_profile_size) \
  F(heif_image_handle_get_raw_color_profile) \
  F(heif_image_handle_get_nclx_color_profile) \
  F(heif_nclx_color_profile_alloc) \
  F(heif_nclx_color_profile_free) \
  F(heif_nclx_color_profile_set_color_primaries) \
  F(heif_nclx_color_profile_set_transfer_characteristics) \
  F(heif_decoding_options_alloc) \
  F(heif_decoding_options_free) \
  F(heif_decode_image) \
  F(heif_image_create) \
  F(heif_image_release) \
  F(heif_image_add_plane) \
  F(heif_image_get_plane) \
  F(heif_image_get_plane_readonly) \
  F(heif_image_get_width) \
  F(heif_image_get_height) \
  F(heif_image_get_bits_per_pixel_range) \
  F(heif_image_set_raw_color_profile) \
  F(heif_image_set_nclx_color_profile) \
  F(heif_encoder_release) \
  F(heif_encoder_set_logging_level) \
  F(heif_encoder_set_lossy_quality) \
  F(heif_encoder_set_parameter_integer) \
  F(heif_encoding_options_alloc) \
  F(heif_encoding_options_free)

struct TLibHeif {
  // Each entry has the type of the function it stands for, so that a call through the table is
  // checked against libheif's header as a direct call would be.
#define VX_LIBHEIF_ENTRY(name) decltype(&::name) name = nullptr;
  VX_LIBHEIF_FUNCTIONS(VX_LIBHEIF_ENTRY)
#undef VX_LIBHEIF_ENTRY
};

// Loads soname and fills every entry of api; false with the reason when the library or one of
// its functions is missing (api is then left partly filled and must not be used).
bool LoadLibHeif(const char* soname, TLibHeif& api, std::string& why);

// The process's libheif, loaded and initialised on the first call (thread-safe); null when it
// cannot be loaded, with why saying so in words a user can act on.
const TLibHeif* LibHeif(std::string& why);

}  // namespace vxheif
