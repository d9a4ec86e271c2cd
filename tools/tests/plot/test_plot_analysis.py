"""The report page shows the pictures the analysis program left in DIR/analysis/."""
from __future__ import annotations

import re
import subprocess
from html import unescape
from pathlib import Path

from conftest import ROOT, TOOLS
from PIL import Image

from sabreltools.commands.plot import main


def test_the_analysis_pictures_on_the_report_page(tmp_path: Path, bin_dir: Path, capsys):
    folder = tmp_path / "exp"
    subprocess.run([str(TOOLS / "sabrel-evolve"), str(folder), "--ancestor",
                    str(ROOT / "tests/fixtures/cli/marker.red"), "--bin", str(bin_dir), "--seed", "1",
                    "--replicates", "1", "--epochs", "2", "--free", "20000"],
                   check=True, stdout=subprocess.DEVNULL)
    analysis = folder / "analysis"
    analysis.mkdir()
    widths = {"phylogeny-r10.png": 1600, "phylogeny-r2.png": 1400, "lineage-r2.png": 900,
              "competition.png": 1000, "assay.png": 700, "assay-settler.png": 640,
              "notes.png": 500, "lineage-r2.png.partial.png": 300}
    for name, width in widths.items():
        Image.new("RGB", (width, 100), "white").save(analysis / name)
    (analysis / "assay-bad.png").write_text("not a picture\n")
    (analysis / "phylogeny-r2.csv").write_text("id\n")

    assert main([str(folder), "--bin", str(bin_dir)]) == 1  # a picture left out
    out, err = capsys.readouterr()
    assert "pictures: 7 in" in out  # the maps, series, clades, Muller plot and census: its own
    assert "analysis/assay-bad.png: not a PNG picture; left out of the page" in err
    text = (folder / "report.html").read_text()
    shown = re.findall(r'<img src="analysis/([^"]+)" width="(\d+)" alt="([^"]+)"', text)
    assert [(name, int(width)) for name, width, _ in shown] == [
        ("phylogeny-r2.png", 1400), ("phylogeny-r10.png", 1400), ("lineage-r2.png", 900),
        ("competition.png", 1000), ("assay-settler.png", 640), ("assay.png", 700)]
    captions = [unescape(c) for _, _, c in shown]
    assert captions[0].startswith("replicate 2: the organism types' phylogeny")
    assert "analysis/phylogeny-r2.csv" in captions[0] and "analysis/lineage-r2.tsv" in captions[2]
    assert captions[4] == "assay-settler: an organism alone in fresh worlds"
    assert text.index("<h2>Analysis</h2>") < text.index("<h2>Census")
    assert "not a PNG picture" in text  # among the files left out


def test_no_analysis_section_without_its_pictures(tmp_path: Path, bin_dir: Path):
    folder = tmp_path / "exp"
    subprocess.run([str(TOOLS / "sabrel-evolve"), str(folder), "--ancestor",
                    str(ROOT / "tests/fixtures/cli/marker.red"), "--bin", str(bin_dir), "--seed", "1",
                    "--replicates", "1", "--epochs", "1", "--free", "20000"],
                   check=True, stdout=subprocess.DEVNULL)
    (folder / "analysis").mkdir()
    (folder / "analysis/phylodiversity.tsv").write_text("replicate\n")
    assert main([str(folder), "--bin", str(bin_dir)]) == 0
    assert "<h2>Analysis</h2>" not in (folder / "report.html").read_text()
