"""A PSD/PSB writer for building test, bench, sample and fuzz documents byte
by byte. It is tooling, not part of the stratafile package.

Every field can be overridden, so the same helpers build both well-formed
files and the damaged ones the reader must survive. Nothing here checks its
input: a test that wants an inconsistent file simply asks for one.

One module a section, each block written in one place:

- fields: big-endian integers, Pascal and Unicode strings
- constants: colour modes, compressions, channel and resource ids
- header: the file header and the colour mode data
- resources: image resource blocks (resolution, IPTC, alpha names)
- layers: layer records, their extra and mask data, the layer info (PSD
  and PSB, in the section or in an 'Lr16'/'Lr32' block)
- blocks: additional layer information ('luni', 'lsct', 'lfx2', 'Patt')
- paths: vector mask and shape paths ('vmsk', 'vsms') as path records
- adjustments: adjustment layers' settings ('curv', 'levl', 'expA', ...)
- colour_maps: the whole-colour ones ('selc', 'grdm', 'clrL' and its LUT files), grey ICC profiles
- descriptors: action descriptors for fill and effects blocks
- comps: layer comps (resource 1065, a layer's 'shmd'/'cmls' settings) and
  artboards ('artb')
- text: type layers' engine data and 'TySh' blocks, guides and slices
- smart_objects: linked-layer blocks ('lnk2', 'lnkE', ...) and placed layers' blocks
- legacy_text: Photoshop 5's type tool block ('tySh')
- rows, packbits, image_data: samples as stored, and the composite and
  channel data, raw, PackBits or deflated
- document: a whole file from its sections
- trees: the widest and deepest layer trees and descriptors
- arrays (imported on its own, needs numpy): image data from large arrays

From a program in the repository, put the folder holding this package on
the path and import it:

    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
    import psdwriter as w
"""

from .adjustments import (adjustment_block, brightness_block, brightness_descriptor_block, channel_mixer_block,
                          newer_brightness_blocks,
                          curves_block, hue_saturation_block,
                          black_white_block, color_balance_block, photo_filter_block, vibrance_block,
                          exposure_block, invert_block, levels_block, posterize_block, threshold_block)
from .colour_maps import (SELECTIVE_RANGES, color_lookup_block, csp_lut, cube_lut, gradient_map_block, grey_curve,
                          grey_profile, lut_3dl, selective_color_block)
from .comps import (APPEARANCE, LAYER_COMPS, POSITION, VISIBILITY, artboard_block, comp, comp_setting,
                    comp_settings_block, layer_comps_block, metadata_block)
from .blocks import LONG_KEYS, effects_block, pattern, section_divider, tagged_block, unicode_name
from .constants import (ALPHA_NAMES, BITMAP, CMYK, DUOTONE, GRAYSCALE, INDEXED, IPTC_NAA, IPTC_NAMES, LAB,
                        MULTICHANNEL, RAW, REAL_USER_MASK, RESOLUTION_INFO, RGB, RLE, THUMBNAIL, TRANSPARENCY,
                        UNICODE_ALPHA_NAMES, USER_MASK, ZIP, ZIP_PREDICTION)
from .descriptors import (desc_body, desc_bool, desc_doub, desc_enum, desc_id, desc_list, desc_long, desc_obj,
                          desc_rgb, desc_text, desc_unit, descriptor)
from .document import psd, section_offsets, write
from .trees import (DEEPEST_GROUPS, MOST_LAYERS, many_empty_layers, nested_descriptor, nested_effects_block,
                    nested_groups)
from .fields import pascal, u8, u16, u32, u64, unicode_string
from .header import color_mode_data, header, planar_palette
from .image_data import (byte_counts, composite, encode_channel, raw_data, raw_image, rle_image,
                         rle_image_encoded, zip_data)
from .legacy_text import legacy_face, legacy_style, legacy_type_tool
from .layers import (empty_layers, layer, layer_and_mask, layer_extra, layer_record, layered, mask_data,
                     mask_parameters)
from .packbits import packbits
from .paths import (COMBINE, CONTINUE, DISABLED, EXCLUDE, INTERSECT, INVERTED, NOT_LINKED, SUBTRACT,
                    path_records, rectangle, vector_mask)
from .resources import (alpha_names_block, image_resources, iptc_block, iptc_data, iptc_dataset, resolution_block,
                        resource_block, thumbnail_block, thumbnail_data, unicode_alpha_names_block)
from .rows import Plane, predict, row_bytes, sample_bytes, split_rows
from .smart_objects import linked_block, linked_file, placed_block, placed_layer_block
from .text import engine_data, engine_string, guides_block, slices_block, type_tool
