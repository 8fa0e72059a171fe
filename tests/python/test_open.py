"""Opening documents: the module surface, the header, and every section read
before the composite image data."""

import gc
import importlib.util
import os
import pathlib

import pytest

import psdwriter as w

# 2 x 1 RGB composite; loading it proves the open sequence ended where the
# composite begins.
PLANES = [[b"\x01\x02"], [b"\x03\x04"], [b"\x05\x06"]]
PIXELS = b"\x01\x03\x05\x02\x04\x06"


def doc(**kw):
    kw.setdefault("columns", 2)
    kw.setdefault("rows", 1)
    kw.setdefault("image", w.raw_image(PLANES))
    return w.psd(**kw)


def assert_composite_found(loaded, data):
    im = loaded(data)
    assert (im.mode, im.size, im.tobytes()) == ("RGB", (2, 1), PIXELS)


# ---------------------------------------------------------------- module surface

def test_module_doc(sf):
    assert sf.__doc__ == "Reader for Abode Photoshop file format (.psd)"


def test_open_accepts_str_bytes_and_pathlike(sf, make):
    path = make(doc())
    for name in (str(path), os.fsencode(str(path)), path, pathlib.PurePath(path)):
        d = sf.open(name)
        assert d is not None, type(name)
        assert d.get_size() == (2, 1)


@pytest.mark.parametrize("args", [(), (1,), (None,), (1.5,), ("a.psd", "b.psd")])
def test_open_bad_arguments_raise_type_error(sf, args):
    with pytest.raises(TypeError):
        sf.open(*args)


def test_open_embedded_nul_raises_value_error(sf):
    with pytest.raises(ValueError):
        sf.open("a\0b.psd")


def test_fresh_document_reports_no_error(opened):
    d = opened(doc())
    code, message = d.stat()
    assert (type(code), type(message)) == (int, str)
    assert (code, message) == (0, "No error")
    assert d.stat() == (0, "No error")


def test_attributes(opened):
    d = opened(doc())
    assert callable(d.stat) and d.stat() == (0, "No error")
    for name in ("load", "get_size", "get_exif_data", "stat"):
        assert callable(getattr(d, name))
    with pytest.raises(AttributeError, match="no_such_thing"):
        d.no_such_thing
    with pytest.raises(AttributeError):
        d.stat = None
    with pytest.raises(AttributeError):
        d.whatever = 1
    assert d.stat() == (0, "No error")


def test_document_type_is_made_by_open_only(opened):
    kind = type(opened(doc()))
    assert (kind.__module__, kind.__qualname__) == ("stratafile", "PSDImage")
    # An instance without a document, or of a subclass without the module's
    # state, must never exist.
    with pytest.raises(TypeError):
        kind()
    with pytest.raises(TypeError):
        kind.__new__(kind)
    with pytest.raises(TypeError):
        type("Sub", (kind,), {})
    with pytest.raises(TypeError):
        kind.load = None
    with pytest.raises(TypeError):
        kind.extra = 1


def test_each_module_object_has_its_own_settings(sf, make):
    # A second module object from the same extension, as a subinterpreter
    # gets: its settings and its document type are its own.
    found = importlib.util.find_spec("stratafile._stratafile")
    other = importlib.util.module_from_spec(found)
    found.loader.exec_module(other)
    ours = sf.get_threads()
    other.set_threads(ours + 3)
    assert (sf.get_threads(), other.get_threads()) == (ours, ours + 3)
    d = other.open(str(make(doc())))
    assert type(d) is not type(sf.open(str(make(doc()))))
    # The document keeps the module that made it, settings and all.
    del other, found
    gc.collect()
    im = d.load()
    assert (im.size, im.tobytes()) == ((2, 1), PIXELS)


@pytest.mark.parametrize("method", ["get_size", "get_exif_data", "stat"])
def test_methods_without_arguments_refuse_some(opened, method):
    d = opened(doc())
    with pytest.raises(TypeError):
        getattr(d, method)(1)
    assert d.stat() == (0, "No error")


@pytest.mark.parametrize("columns,rows", [(640, 480), (1, 70000), (0, 0), (0xFFFFFFFF, 3),
                                          (5, 0xFFFFFFFF)])
def test_get_size_is_width_then_height_unsigned(opened, columns, rows):
    # open reads no pixels, so the header alone decides the size
    d = opened(w.psd(columns=columns, rows=rows))
    assert d.get_size() == (columns, rows)


def test_deleting_object_closes_file(sf, make):
    path = make(doc())
    fd_dir = pathlib.Path("/proc/self/fd")
    if not fd_dir.is_dir():
        pytest.skip("no /proc/self/fd")
    before = len(os.listdir(fd_dir))
    docs = [sf.open(str(path)) for _ in range(5)]
    assert all(d is not None for d in docs)
    del docs
    assert len(os.listdir(fd_dir)) == before
    path.unlink()


# ---------------------------------------------------------------- header

def test_missing_text_and_short_files_give_none(sf, make, tmp_path):
    assert sf.open(str(tmp_path / "missing.psd")) is None
    assert sf.open(str(tmp_path)) is None
    text = tmp_path / "readme.txt"
    text.write_text("This is not an image, just some words.\n" * 5)
    assert sf.open(str(text)) is None
    for data in (b"", b"8BP", doc()[:20], doc()[:25]):
        assert sf.open(str(make(data))) is None, data


@pytest.mark.parametrize("signature", [b"8BPX", b"8bps", b"\0BPS", b"8BP\0", b"PS8B"])
def test_bad_signature_gives_none(sf, make, signature):
    assert sf.open(str(make(doc(signature=signature)))) is None


@pytest.mark.parametrize("version", [0, 1, 3, 0xFFFF])
def test_any_non_psb_version_reads_the_psd_layout(loaded, version):
    assert_composite_found(loaded, doc(version=version))


def test_reserved_bytes_and_channel_count_are_not_checked(loaded):
    assert_composite_found(loaded, doc(reserved=b"\xff" * 6, channels=9))


# ---------------------------------------------------------------- colour mode data

def test_color_mode_data_is_skipped_for_non_indexed(loaded):
    assert_composite_found(loaded, doc(color_data=bytes(range(1, 100))))
    assert_composite_found(loaded, doc(color_data=b"\x01"))


@pytest.mark.parametrize("cut", [27, 29, 30, 60])
def test_truncated_color_mode_data_gives_none(sf, make, cut):
    data = doc(color_data=bytes(100))
    assert sf.open(str(make(data[:cut]))) is None


def test_huge_color_mode_length_is_refused_without_allocating(sf, make):
    data = doc(color_section=w.u32(0xFFFFFFF0) + bytes(64))
    assert sf.open(str(make(data))) is None


# ---------------------------------------------------------------- image resources

@pytest.mark.parametrize("name", [b"", b"a", b"ab", b"abc", b"x" * 254, b"y" * 255])
@pytest.mark.parametrize("size", [0, 1, 4, 5, 16])
def test_resource_block_names_and_sizes(opened, loaded, name, size):
    # an IPTC block after the odd or even block shows the walk kept its place
    data = doc(resources=[w.resource_block(1000, bytes(range(size)), name=name),
                          w.iptc_block([(2, 120, b"caption")], name=name)])
    assert opened(data).get_exif_data() == {"Caption": b"caption"}
    assert_composite_found(loaded, data)


def test_resolution_block_and_unknown_signatures(opened, loaded):
    data = doc(resources=[w.resolution_block(300.0, 150.5),
                          w.resource_block(1028, w.iptc_data([(2, 5, b"hidden")]),
                                           signature=b"MeSa"),
                          w.resource_block(2000, b"\xff" * 7, signature=b"8B64"),
                          w.iptc_block([(2, 5, b"seen")])])
    assert opened(data).get_exif_data() == {"ObjectName": b"seen"}
    assert_composite_found(loaded, data)


def test_empty_resource_section(opened, loaded):
    data = doc(resources_section=w.u32(0))
    assert opened(data).get_exif_data() == {}
    assert_composite_found(loaded, data)


def test_one_byte_left_in_resource_section_is_not_a_block(loaded):
    # a block needs more than one byte; the walk stops without reading it
    data = doc(resources_section=w.u32(1))
    assert_composite_found(loaded, data)


def test_truncated_resources_give_none(sf, make):
    data = doc(resources=[w.resource_block(1000, bytes(40), name=b"abc"),
                          w.iptc_block([(2, 120, b"caption")])])
    start = w.section_offsets(data)["resources"]
    end = w.section_offsets(data)["layers"]
    for cut in range(start, end, 3):
        assert sf.open(str(make(data[:cut]))) is None, cut


# ---------------------------------------------------------------- IPTC

def exif(opened, datasets, tail=b""):
    return opened(doc(resources=[w.iptc_block(datasets, tail)])).get_exif_data()


def test_every_named_dataset(opened):
    datasets = [(2, num, f"v{num}".encode()) for num in w.IPTC_NAMES]
    got = exif(opened, datasets)
    assert got == {name: f"v{num}".encode() for num, name in w.IPTC_NAMES.items()}
    assert all(type(k) is str and type(v) is bytes for k, v in got.items())


@pytest.mark.parametrize("datasets,tail,expected", [
    pytest.param([(2, 25, b"A"), (2, 25, b"B")], b"", {"Keywords": b"A"}, id="first-wins"),
    pytest.param([(2, 120, b"ab\0cd")], b"", {"Caption": b"ab"}, id="zero-ends-value"),
    pytest.param([(2, 120, b"\0xyz"), (2, 5, b"")], b"", {"Caption": b"", "ObjectName": b""},
                 id="empty-values"),
    pytest.param([(2, 120, bytes(range(128, 256)) + b"\x01\x7f")], b"",
                 {"Caption": bytes(range(128, 256)) + b"\x01\x7f"}, id="high-bytes"),
    pytest.param([(2, 0, b"\x00\x04")], b"", {}, id="record-version-only"),
    pytest.param([(1, 90, b"\x1b%G"), (1, 0, b"\0\4"), (2, 0, b"\0\4"), (2, 105, b"head")], b"",
                 {"Headline": b"head"}, id="record-1-skipped"),
    pytest.param([(2, 60, b"101010+0000"), (2, 62, b"20240101"), (2, 65, b"prog"),
                  (2, 110, b"credit"), (2, 0, b"")], b"",
                 {"Credit": b"credit"}, id="unnamed-record-2-skipped"),
    pytest.param([(7, 10, b"zz"), (2, 10, b"5")], b"", {"CopyrightFlag": b"5"},
                 id="other-record-skipped"),
    pytest.param([(2, 20, b"s1"), (2, 116, b"(c)")], b"\0", {"SuplementalCategories": b"s1",
                                                             "CopyrightNotice": b"(c)"},
                 id="one-trailing-zero"),
    pytest.param([(2, 80, b"me")], bytes(11), {"Byline": b"me"}, id="trailing-zeros"),
    pytest.param([], b"", {}, id="empty-block"),
])
def test_iptc_records(opened, datasets, tail, expected):
    assert exif(opened, datasets, tail) == expected


def test_first_value_wins_across_blocks_and_odd_block_is_padded(opened):
    # the first block's data has odd size, so a pad byte follows it
    odd = [(2, 25, b"odd!")]
    assert len(w.iptc_data(odd)) % 2 == 1
    blocks = [w.iptc_block(odd), w.iptc_block([(2, 25, b"later"), (2, 120, b"cap")])]
    got = opened(doc(resources=blocks)).get_exif_data()
    assert got == {"Keywords": b"odd!", "Caption": b"cap"}


@pytest.mark.parametrize("marker", [0x1D, 0x01, 0xFF, 0x1B])
def test_bad_tag_marker_fails_open(sf, make, marker):
    data = doc(resources=[w.iptc_block([(2, 5, b"ok"), w.iptc_dataset(2, 5, b"x", marker=marker)])])
    assert sf.open(str(make(data))) is None


def test_iptc_length_past_file_end_fails_open(sf, make):
    data = doc(resources=[w.iptc_block([w.iptc_dataset(2, 5, b"abc", length=5000)])])
    assert sf.open(str(make(data))) is None


def test_exif_dicts_are_independent_and_unchanged_by_load(opened):
    d = opened(doc(resources=[w.iptc_block([(2, 5, b"name"), (2, 25, b"kw")])]))
    first = d.get_exif_data()
    first["ObjectName"] = b"changed"
    first["Extra"] = b"1"
    assert d.load() is not None
    second = d.get_exif_data()
    assert second == {"ObjectName": b"name", "Keywords": b"kw"}
    assert second is not d.get_exif_data()


# ---------------------------------------------------------------- layer and mask

def layer(**kw):
    kw.setdefault("channels", [(0, 3), (1, 3), (2, 3)])
    return w.layer_record(**kw)


CHANNEL_DATA = b"\0\0\x80" * 3


@pytest.mark.parametrize("layers", [
    pytest.param(w.layer_and_mask(), id="layer-info-length-0"),
    pytest.param(w.layer_and_mask(global_info=w.u32(10) + bytes(10)), id="global-mask-only"),
    pytest.param(w.layer_and_mask([layer(), layer()], channel_data=CHANNEL_DATA * 2), id="two"),
    pytest.param(w.layer_and_mask([layer(), layer(channels=[(-1, 3), (0, 3), (1, 3), (2, 3)])],
                                  count=-2, channel_data=CHANNEL_DATA * 2 + b"\0\0\xff"),
                 id="merged-alpha"),
    pytest.param(w.layer_and_mask([layer(extra=b"", channels=[(0, 0)] * 4)]), id="no-extra"),
    pytest.param(w.layer_and_mask([layer(), layer(blend_signature=b"8BIX")],
                                  channel_data=CHANNEL_DATA * 2), id="bad-blend-second"),
    pytest.param(w.layer_and_mask([layer(blend_signature=b"MIB8")], channel_data=CHANNEL_DATA),
                 id="bad-blend-first"),
    pytest.param(w.layer_and_mask([layer(extra_length=0x10000)], channel_data=CHANNEL_DATA),
                 id="extra-past-section-end"),
    pytest.param(w.layer_and_mask(raw_body=w.layer_and_mask([layer(channels=[(0, 3)] * 500)])[4:34]),
                 id="records-past-section"),
    pytest.param(w.layer_and_mask([layer()], count=30000, channel_data=CHANNEL_DATA),
                 id="count-past-section"),
    pytest.param(w.layer_and_mask([layer()], count=-32768), id="most-negative-count"),
    pytest.param(w.layer_and_mask([], count=0, global_info=bytes(40) + b"8BIMLuni"),
                 id="trailing-additional-info"),
    pytest.param(w.layer_and_mask([layer()], info_length=0xFFFFFFFF, channel_data=CHANNEL_DATA),
                 id="info-length-past-section"),
])
def test_layer_section_always_leads_to_composite(opened, loaded, layers):
    # zeros after the composite let damaged records read past the section
    # without reaching the end of the file
    data = doc(layers=layers, image=w.raw_image(PLANES) + bytes(4096))
    assert opened(data).stat() == (0, "No error")
    assert_composite_found(loaded, data)


def test_file_ending_inside_layer_section(sf, opened, make):
    data = doc(layers=w.layer_and_mask([layer()] * 3, channel_data=CHANNEL_DATA * 3))
    start = w.section_offsets(data)["layers"]
    end = w.section_offsets(data)["image"]
    # the section length field itself must be present
    for cut in range(start, start + 4):
        assert sf.open(str(make(data[:cut]))) is None
    for cut in range(start + 4, end, 7):
        d = opened(data[:cut])
        assert d.stat() == (0, "No error")
        assert d.load() is None
        assert d.stat() == (6, "Error during data extraction"), cut


# ---------------------------------------------------------------- PSB

def psb_layers(records, channel_data=b""):
    return w.layer_and_mask(records, channel_data=channel_data, psb=True)


@pytest.mark.parametrize("compression", [w.RAW, w.RLE])
def test_psb_layout(opened, loaded, compression):
    rec = layer(psb=True, extra=w.layer_extra(name=b"L1"))
    data = doc(version=2, image=w.composite(PLANES, compression, psb=True),
               resources=[w.iptc_block([(2, 5, b"big")])],
               layers=psb_layers([rec, rec], CHANNEL_DATA * 2))
    assert opened(data).get_exif_data() == {"ObjectName": b"big"}
    assert_composite_found(loaded, data)


def test_psb_empty_layer_section_is_eight_bytes(loaded):
    assert_composite_found(loaded, doc(version=2, layers=bytes(8)))


def test_psb_layer_section_with_bad_blend_signature(opened, loaded):
    data = doc(version=2, layers=psb_layers([layer(psb=True), layer(psb=True, blend_signature=b"xxxx")],
                                            CHANNEL_DATA * 2))
    assert opened(data).stat() == (0, "No error")
    assert_composite_found(loaded, data)


def test_psb_rle_table_has_four_byte_entries(loaded):
    rows = [w.packbits(r) for p in PLANES for r in p]
    data = doc(version=2, image=w.rle_image_encoded(rows, psb=True))
    assert_composite_found(loaded, data)
