"""`stratafile text`: each type layer's text, font and size, for whole
folders, as text or JSON, with the batch's exit codes."""

import json

import pytest

import psdwriter as w
from stratafile import cli


@pytest.fixture
def run(capsys):
    """The command in-process: (exit status, stdout, stderr)."""
    def _run(*argv):
        try:
            status = cli.main([str(a) for a in argv])
        except SystemExit as e:
            status = e.code
        out, err = capsys.readouterr()
        return status, out, err
    return _run


def type_document(text, font="ArialMT", size=12, scale=1):
    engine = w.engine_data(text.replace("\n", "\r"), runs=[{"length": 1, "font": 0, "size": size / 2},
                                                           {"length": len(text), "font": 0, "size": size}],
                           fonts=[font])
    layer = w.layer({c: w.encode_channel([[0]]) for c in (0, 1, 2)}, name=b"T",
                    blocks=[w.type_tool(text, engine, transform=(scale, 0, 0, scale, 0, 0))])
    plain = w.layer({c: w.encode_channel([[0]]) for c in (0, 1, 2)}, name=b"P")
    return w.psd(columns=2, rows=2, layers=w.layered([plain, layer]))


@pytest.fixture
def folder(tmp_path):
    (tmp_path / "docs" / "sub").mkdir(parents=True)
    (tmp_path / "docs" / "a.psd").write_bytes(type_document("Hello\nworld", "Helvetica", 10, scale=2))
    (tmp_path / "docs" / "sub" / "b.psd").write_bytes(type_document("Grüße", "Arial-BoldMT", 30))
    (tmp_path / "docs" / "plain.psd").write_bytes(w.psd(columns=2, rows=2))
    return tmp_path / "docs"


def test_text_of_a_folder(run, folder):
    status, out, err = run("text", folder, "-q")
    assert status == 0, err
    assert "a.psd: 1 text layer\n  #1 T (Helvetica 20px)\n    Hello\n    world" in out
    assert "b.psd: 1 text layer\n  #1 T (Arial-BoldMT 30px)\n    Grüße" in out
    assert "plain.psd: 0 text layers" in out


@pytest.mark.parametrize("jobs", ["1", "4"])
def test_json_gives_the_layers_text_facts(run, folder, sf, jobs):
    (folder / "broken.psd").write_bytes(b"8BPS not a document")
    status, out, err = run("text", folder, "--json", "-q", "-j", jobs)
    assert status == 1
    records = {r["file"].rsplit("/", 1)[-1]: r for r in json.loads(out)}
    assert records["broken.psd"]["error"]["message"]
    assert records["plain.psd"]["layers"] == []
    [layer] = records["a.psd"]["layers"]
    facts = sf.open(str(folder / "a.psd")).get_layers()[1]["text"]
    assert layer["index"] == 1 and layer["name"] == "T"
    assert layer["text"] == facts["text"] == "Hello\nworld"
    assert layer["runs"] == json.loads(json.dumps(facts["runs"]))
    assert layer["transform"] == [2, 0, 0, 2, 0, 0]


def test_no_documents_is_a_usage_error(run, tmp_path):
    status, _, err = run("text", tmp_path)
    assert status == 2
    assert "no .psd/.psb files found" in err


def test_limits_run_the_documents_in_workers_with_the_same_answers(run, folder):
    (folder / "broken.psd").write_bytes(b"8BPS not a document")
    plain = run("text", folder, "--json", "-q", "-j", "2")
    limited = run("text", folder, "--json", "-q", "-j", "2", "--timeout", "60", "--memory-limit", str(1 << 32))
    assert limited == plain and plain[0] == 1
    status, _, err = run("text", folder, "--timeout", "0")
    assert status == 2 and "--timeout" in err
