/*
 * Builds the whole HTML page as one string in a single pass. The cells are first given pixel
 * places, by matrix column or, for a random or very wide run, packed side by side in their row;
 * the grid is then drawn as SVG from those places. The same cells go into a JSON block, which the
 * page's script matches to the drawn squares by cell index. The small helpers above turn numbers,
 * marks and records into text. Records are read by cell index, so they must hold one entry for
 * each cell.
 */
#include "app/qualify/html.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "app/qualify/record.h"
#include "app/qualify/results_file.h"
#include "app/qualify/table.h"

namespace app::qualify {

namespace {

// These pixel sizes are shared by the headings, the row names and the cells, so they must change
// together. A pitch of 16 with a cell of 13 leaves 3 pixels between neighbours.
constexpr int kPitch = 16;      // one cell and the gap after it
constexpr int kCell = 13;
constexpr int kNameWidth = 170;  // the row names
constexpr int kVerdictWidth = 215;
constexpr int kPartGap = 8;  // between the parts of the matrix
// Column labels are cut to this many bytes, and the header height is computed from the same limit,
// so a longer label can't run out of the picture.
constexpr std::size_t kLabelChars = 44;
// Past this many cells the passing ones keep no screen: the file would grow too large to open.
constexpr std::size_t kScreensForAll = 5000;

// Works for element text and for quoted attribute values, since both kinds of quote are replaced.
// Each character is looked at once, so the ampersands written here are not escaped again; calling
// it twice on a text would show the entities themselves.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Six significant digits without trailing zeros: 2.50 becomes "2.5". This keeps SVG coordinates
// short, and values from a million up turn to exponent form.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// Seconds as a person reads them: "23.9 s", "607 ms", "4 us".
std::string duration(double seconds) {
    // The unit is chosen before rounding, so a value just below a limit keeps the smaller unit:
    // 0.9996 s prints as "1000 ms", not "1.0 s".
    char text[32];
    if (seconds >= 100) std::snprintf(text, sizeof text, "%.0f s", seconds);
    else if (seconds >= 1) std::snprintf(text, sizeof text, "%.1f s", seconds);
    else if (seconds >= 1e-3) std::snprintf(text, sizeof text, "%.0f ms", seconds * 1e3);
    else std::snprintf(text, sizeof text, "%.0f us", seconds * 1e6);
    return text;
}

// The names returned are the rect classes of the page's style sheet, whose colours the legend
// repeats. A new mark needs an entry in all three places, or it is drawn grey as "none".
const char* mark_class(char mark) {
    switch (mark) {
    case '+': return "up";
    case 'r': return "ref";
    case 'e': return "err";
    case 'X': return "fail";
    default: return "none";
    }
}

// Status, message and checksum are added only where the record holds a value of the right type; a
// null leaves its piece out. The keys themselves must exist, because operator[] on a const JSON
// object can't supply a missing one.
std::string outcome_text(const nlohmann::json& record) {
    std::string text = record["outcome"].get<std::string>();
    if (record["status"].is_number()) text += ", status " + std::to_string(record["status"].get<int>());
    if (record["message"].is_string()) text += ": " + record["message"].get<std::string>();
    if (record["checksum"].is_string()) text += ", checksum " + record["checksum"].get<std::string>();
    if (record_failed(record)) {
        text += "; FAILED";
        for (const nlohmann::json& failure : record["failed"]) text += " " + failure["property"].get<std::string>();
    }
    return text;
}

// One cell's upgrade on virtual time: a row per phase.
std::string timeline_svg(const Cell& cell, const nlohmann::json& record) {
    // The order here is the order of the rows from top to bottom. Each name is also a class in the
    // style sheet, and a recorded phase with another name is not drawn, though it still counts
    // towards the end of the time axis.
    static const char* const kPhases[] = {"discovery", "entry", "erase", "program", "verify", "leave"};
    const nlohmann::json& phases = record[kTimelineField];
    double end = 0;
    // A null instead of an array means no timeline was kept. The end then stays 0, and the early
    // return below also keeps the scale from dividing by zero.
    if (phases.is_array())
        for (const nlohmann::json& phase : phases) end = std::max(end, phase["end_s"].get<double>());
    std::string out = "<h2>Timeline of cell " + std::to_string(cell.index) + "</h2><p class=\"sub\">" +
                      escaped(describe(cell)) + "</p>";
    if (end <= 0) return out + "<p>No timeline was recorded.</p>";
    const int width = 440, left = 74, bar = 16, top = 8;
    // Six rows of 22 pixels between the top margin and 30 pixels for the axis and its figures: 8 +
    // 132 + 30 = 170.
    const int height = top + 6 * (bar + 6) + 30;
    // Pixels per second: 440 - 74 - 10 leaves 356 pixels for the whole run, so a run of 20 s gets
    // 17.8 pixels a second.
    const double scale = (width - left - 10) / end;
    out += "<svg id=\"timeline\" width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) +
           "\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) + "\">";
    // One phase can occur many times in a run; its intervals are summed here for the line of
    // totals under the drawing.
    std::map<std::string, double> totals;
    for (int i = 0; i < 6; ++i) {
        const int y = top + i * (bar + 6);
        out += "<text class=\"lab\" x=\"0\" y=\"" + std::to_string(y + 12) + "\">" + kPhases[i] + "</text>";
        out += "<rect class=\"lane\" x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
               std::to_string(width - left - 10) + "\" height=\"" + std::to_string(bar) + "\"/>";
        for (const nlohmann::json& phase : phases) {
            if (phase["phase"] != kPhases[i]) continue;
            const double start = phase["start_s"].get<double>(), stop = phase["end_s"].get<double>();
            totals[kPhases[i]] += stop - start;
            const double x = left + start * scale;
            // An interval shorter than a pixel is still drawn one pixel wide, so that it stays
            // visible. The totals above use the true length.
            const double w = std::max(1.0, (stop - start) * scale);
            out += "<rect class=\"ph " + std::string(kPhases[i]) + "\" x=\"" + number(x) + "\" y=\"" +
                   std::to_string(y) + "\" width=\"" + number(w) + "\" height=\"" + std::to_string(bar) + "\"><title>" +
                   kPhases[i] + " from " + duration(start) + " to " + duration(stop) + "</title></rect>";
        }
    }
    // The time axis, in whole steps of 1, 2 or 5 times a power of ten.
    const int axis = top + 6 * (bar + 6) + 2;
    out += "<line class=\"axis\" x1=\"" + std::to_string(left) + "\" y1=\"" + std::to_string(axis) + "\" x2=\"" +
           std::to_string(width - 10) + "\" y2=\"" + std::to_string(axis) + "\"/>";
    // The step is the smallest of 0.1, 0.2, 0.5 and 1 times the magnitude that gives at most 8
    // steps. For 23.9 s the magnitude is 10: steps of 1 and 2 give 23.9 and 11.95, a step of 5
    // gives 4.78 and is taken. For 90 s even a step of 10 gives 9, so no factor passes and the
    // magnitude itself stays.
    const double magnitude = std::pow(10.0, std::floor(std::log10(end)));
    double step = magnitude;
    for (double factor : {0.1, 0.2, 0.5, 1.0})
        if (end / (magnitude * factor) <= 8) {
            step = magnitude * factor;
            break;
        }
    // The small slack keeps the last tick when repeated addition has carried t slightly past the
    // end.
    for (double t = 0; t <= end + 1e-9; t += step) {
        const double x = left + t * scale;
        out += "<line class=\"axis\" x1=\"" + number(x) + "\" y1=\"" + std::to_string(axis) + "\" x2=\"" + number(x) +
               "\" y2=\"" + std::to_string(axis + 4) + "\"/><text class=\"tick\" x=\"" + number(x) + "\" y=\"" +
               std::to_string(axis + 16) + "\">" + number(t) + " s</text>";
    }
    out += "</svg><p class=\"sub\">Virtual time " + duration(end) + ":";
    for (const char* phase : kPhases)
        if (totals.count(phase)) out += " " + std::string(phase) + " " + duration(totals[phase]) + ";";
    // Replaces the semicolon after the last total, or the colon if no known phase was recorded,
    // with a full stop.
    out.back() = '.';
    return out + " Program and verify alternate with every write sector.</p>";
}

}  // namespace

std::string picture_html(const PictureInputs& in) {
    const std::vector<Column> columns = columns_of(in.cells);
    // Packed cells stand side by side with no column headings. Random PCs share no conditions to
    // line up under, and beyond 400 columns the labels would make the picture too wide to read.
    const bool packed = in.definition.random || columns.size() > 400;
    std::vector<int> rows;
    {
        // The set removes duplicates and sorts, so chips appear in ascending row number whatever
        // the order of the cells.
        std::set<int> seen;
        for (const Cell& cell : in.cells) seen.insert(cell.row);
        rows.assign(seen.begin(), seen.end());
    }
    // From a chip's row number to its place counted from the top. The two differ as soon as some
    // chips have no cells.
    std::map<int, int> row_y;
    for (std::size_t i = 0; i < rows.size(); ++i) row_y[rows[i]] = static_cast<int>(i);
    // The pointers lead into the caller's verdict, which outlives this call.
    std::map<int, const RowVerdict*> verdicts;
    for (const RowVerdict& row : in.verdict.rows) verdicts[row.row] = &row;

    // Where each column starts across, a gap between the parts.
    std::vector<int> column_x(columns.size());
    int columns_width = 0;
    // Counts the part changes so far, each of which moves the following columns 8 pixels on: if
    // the fourth column opens the second part, it starts at 3 * 16 + 8 = 56. This relies on the
    // columns of one part standing together; a part that came back later would get a second gap
    // and a second bracket.
    for (std::size_t i = 0, part = 0; i < columns.size(); ++i) {
        if (i && columns[i].part != columns[i - 1].part) ++part;
        column_x[i] = static_cast<int>(i) * kPitch + static_cast<int>(part) * kPartGap;
        columns_width = column_x[i] + kPitch;
    }
    // Where each cell goes across: its column, or its place in its row.
    std::vector<int> across(in.cells.size());
    int width_cells = 0;
    {
        // In the packed form each row has its own counter, which starts at 0 on first use: the
        // third cell of a row lands at 32 whatever its conditions are.
        std::map<int, int> next;
        for (std::size_t i = 0; i < in.cells.size(); ++i) {
            const Cell& cell = in.cells[i];
            across[i] = packed ? next[cell.row]++ * kPitch : column_x[column_of(columns, in.cells[i])];
            width_cells = std::max(width_cells, across[i] + kPitch);
        }
    }
    std::size_t longest = 0;
    if (!packed)
        for (const Column& column : columns) longest = std::max(longest, std::min(column.label.size(), kLabelChars));
    // The unpacked header holds two lines of part names and the upright labels at about 6 pixels a
    // character, so a longest label of 20 characters makes it 160 high.
    const int header = packed ? 20 : 40 + static_cast<int>(longest) * 6;
    const int grid_left = kNameWidth;
    // Cells are drawn 4 pixels in from the grid's left edge; the 8 added here cover that shift and
    // leave room before the verdicts.
    const int grid_width = (packed ? width_cells : std::max(width_cells, columns_width)) + 8;
    const int svg_width = grid_left + grid_width + kVerdictWidth;
    const int svg_height = header + static_cast<int>(rows.size()) * kPitch + 10;

    std::string svg = "<svg id=\"grid\" width=\"" + std::to_string(svg_width) + "\" height=\"" +
                      std::to_string(svg_height) + "\" viewBox=\"0 0 " + std::to_string(svg_width) + " " +
                      std::to_string(svg_height) + "\">";
    if (!packed) {
        // Each part's name over a bracket across its columns, names on two
        // lines by turns so that narrow parts keep theirs apart.
        int parts = 0;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            // The label is turned upright around this point, which lies near the middle of its
            // column: half a cell, plus the 4 pixels by which cells are shifted.
            const int x = grid_left + column_x[i] + kCell / 2 + 4;
            if (i == 0 || columns[i].part != columns[i - 1].part) {
                // Walks forward to the last column of the same part, to know where the bracket
                // ends.
                std::size_t last = i;
                while (last + 1 < columns.size() && columns[last + 1].part == columns[i].part) ++last;
                const int from = grid_left + column_x[i] + 4;
                const int to = grid_left + column_x[last] + 4 + kCell;
                const int y = parts % 2 ? 26 : 12;
                svg += "<text class=\"part\" x=\"" + std::to_string(from) + "\" y=\"" + std::to_string(y) + "\">" +
                       escaped(columns[i].part) + "</text><line class=\"axis\" x1=\"" + std::to_string(from) +
                       "\" y1=\"" + std::to_string(y + 3) + "\" x2=\"" + std::to_string(to) + "\" y2=\"" +
                       std::to_string(y + 3) + "\"/>";
                ++parts;
            }
            // Cut before escaping, because cutting afterwards could split an entity such as
            // "&amp;" in the middle.
            std::string label = columns[i].label.substr(0, kLabelChars);
            svg += "<text class=\"col\" transform=\"translate(" + std::to_string(x) + "," + std::to_string(header - 4) +
                   ") rotate(-90)\">" + escaped(label) + "</text>";
        }
    }
    for (int row : rows) {
        const int y = header + row_y[row] * kPitch;
        svg += "<text class=\"row\" x=\"" + std::to_string(grid_left - 6) + "\" y=\"" + std::to_string(y + 11) + "\">" +
               escaped(row_name(row)) + "</text>";
        // Asked with count first, since operator[] would insert a null pointer for a row without a
        // verdict. Such a row shows its name and cells only.
        if (verdicts.count(row)) {
            const RowVerdict& verdict = *verdicts[row];
            // One-letter classes for the style sheet: green for qualified, blue for refused
            // honestly, bold red for the rest.
            const char* kind = verdict.kind == RowKind::Qualified         ? "q"
                               : verdict.kind == RowKind::RefusedHonestly ? "h"
                                                                          : "f";
            svg += "<text class=\"verdict " + std::string(kind) + "\" x=\"" + std::to_string(grid_left + grid_width) +
                   "\" y=\"" + std::to_string(y + 11) + "\">" + escaped(row_kind_name(verdict.kind)) +
                   (verdict.required || verdict.kind == RowKind::Qualified ? "" : " (not required)") + "<title>" +
                   escaped(verdict.why) + "</title></text>";
        }
    }
    // Two indexes are at work: the place in the list finds the position across, while the cell's
    // own index finds its record and goes into data-i for the script. The title inside each square
    // is the tooltip of a page whose script doesn't run; the script removes it and shows its own.
    for (std::size_t i = 0; i < in.cells.size(); ++i) {
        const Cell& cell = in.cells[i];
        const nlohmann::json& record = in.records[cell.index];
        const int x = grid_left + across[i] + 4;
        const int y = header + row_y[cell.row] * kPitch;
        svg += "<rect class=\"c " + std::string(mark_class(cell_mark(record))) + "\" data-i=\"" +
               std::to_string(cell.index) + "\" x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
               "\" width=\"" + std::to_string(kCell) + "\" height=\"" + std::to_string(kCell) + "\"><title>" +
               escaped("cell " + std::to_string(cell.index) + ": " + describe(cell) + " - " + outcome_text(record)) +
               "</title></rect>";
    }
    svg += "</svg>";

    // What the script shows on a click.
    nlohmann::json data = nlohmann::json::array();
    // The short keys are those the page's script reads, so renaming one here means renaming it
    // there too.
    for (const Cell& cell : in.cells) {
        const nlohmann::json& record = in.records[cell.index];
        nlohmann::json item = {{"i", cell.index}, {"d", describe(cell)}, {"o", outcome_text(record)}};
        // In a run of more than 5000 cells a passing cell gets no "sc" at all, and the script then
        // shows a note in place of the screen.
        if (record_failed(record) || in.cells.size() <= kScreensForAll) item["sc"] = record[kScreenField];
        nlohmann::json summary = nlohmann::json::array();
        for (const nlohmann::json& choice : record["choices"]) {
            std::string line = "position " + std::to_string(choice["position"].get<int>()) + ": " +
                               choice["outcome"].get<std::string>();
            if (choice["checksum"].is_string()) line += ", checksum " + choice["checksum"].get<std::string>();
            if (choice["message"].is_string()) line += ": " + choice["message"].get<std::string>();
            summary.push_back(line);
        }
        if (record["virtual_time_s"].is_number() && record["bound_s"].is_number())
            summary.push_back("virtual time " + number(record["virtual_time_s"].get<double>()) + " s of its bound " +
                              number(record["bound_s"].get<double>()) + " s, " +
                              std::to_string(record["port_accesses"].get<std::uint64_t>()) + " port accesses, " +
                              std::to_string(record["heap_blocks_not_freed"].get<std::uint64_t>()) +
                              " heap blocks not freed");
        item["su"] = summary;
        nlohmann::json failed = nlohmann::json::array();
        for (const nlohmann::json& failure : record["failed"])
            failed.push_back(failure["property"].get<std::string>() + ": " + failure["detail"].get<std::string>());
        item["f"] = failed;
        // A default Rerun adds no options of its own. The command names the cell's machine file by
        // its stem, in the same form whether or not the file was written.
        Rerun rerun;
        item["cmd"] = rerun_command(cell, rerun, reproducer_stem(cell.index) + ".toml");
        // Chooses which of two hints the script puts above the command: that the files are there,
        // or how to have them written.
        item["files"] = in.reproducers && needs_reproducer(&in.verdict, record, cell.index);
        data.push_back(std::move(item));
    }
    // Screens can hold bytes that are not valid UTF-8. With the default handler dump would throw
    // on them; this one writes a replacement character instead.
    std::string data_text = data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // A screen or message containing "</script>" would end the JSON block early. Writing the slash
    // as "\/" prevents that, and JSON.parse reads it back as a plain slash. The search resumes 3
    // characters on, just past the text put in.
    for (std::size_t at = data_text.find("</"); at != std::string::npos; at = data_text.find("</", at + 3))
        data_text.replace(at, 2, "<\\/");

    const std::string name = release_name(in.release);
    // The name is escaped here, so the line goes into the page below as it is.
    std::string verdict_line =
        in.verdict.qualified ? "QUALIFIED: " + escaped(name) + " passes all " + std::to_string(in.cells.size()) + " cells"
                             : "NOT QUALIFIED: " + escaped(name);
    std::string reasons;
    for (const std::string& reason : in.verdict.reasons) reasons += "<li>" + escaped(reason) + "</li>";
    const std::string what = in.definition.random ? "random campaign of " + std::to_string(in.definition.random) +
                                                        " PCs, seed " + std::to_string(in.definition.seed)
                                                  : in.definition.matrix + " matrix";
    // A timeline cell beyond the end falls back to the last cell. The list must not be empty,
    // since size() - 1 would then wrap round.
    const Cell& chosen = in.cells[std::min(in.timeline_cell, in.cells.size() - 1)];
    // Release fields may be absent or null, and either is shown as a dash.
    auto text = [](const nlohmann::json& value) { return value.is_string() ? value.get<std::string>() : std::string("-"); };

    // The page is raw string pieces joined with computed text. A closing parenthesis directly
    // followed by a double quote ends a piece, so that pair must not occur inside the style or the
    // script. The small error listener comes before the other scripts, so that a failure in them
    // is noted on the body as data-script-error; the main script sets data-cells-drawn as its last
    // act, so its presence shows that the script ran through.
    std::string html = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<title>cdrwupd qualification: )" + escaped(name) + R"(</title>
<style>
body{font:13px/1.4 sans-serif;margin:16px;color:#222;background:#fff}
h1{font-size:18px;margin:0 0 4px}h2{font-size:15px;margin:8px 0 2px}
.sub{color:#555;margin:2px 0 8px}
.verdict-line{font-weight:bold;padding:4px 8px;display:inline-block}
.verdict-line.ok{background:#dff3e3;color:#145a26}.verdict-line.bad{background:#fbe0e0;color:#8a1414}
.main{display:flex;flex-wrap:wrap;gap:24px;align-items:flex-start}
.grid{overflow:auto;max-width:100%;border:1px solid #ddd}
.side{flex:0 1 460px;min-width:420px}
svg text{font:11px monospace;fill:#222}
text.row{text-anchor:end}text.part{font-weight:bold}text.col{font-size:10px}
text.verdict.q{fill:#145a26}text.verdict.h{fill:#2b4f8f}text.verdict.f{fill:#8a1414;font-weight:bold}
rect.c{cursor:pointer;stroke:#fff;stroke-width:1}rect.c:hover{stroke:#000}
rect.up{fill:#2e9d4f}rect.ref{fill:#4a78c2}rect.err{fill:#d9a300}rect.none{fill:#aaa}
rect.fail{fill:#d23b3b;stroke:#600}rect.sel{stroke:#000;stroke-width:2}
rect.lane{fill:#f2f2f2}rect.ph.discovery{fill:#7b8fa6}rect.ph.entry{fill:#9a6fb0}rect.ph.erase{fill:#d9822b}
rect.ph.program{fill:#2e9d4f}rect.ph.verify{fill:#3c8dbc}rect.ph.leave{fill:#777}
line.axis{stroke:#444}text.tick{font-size:10px;text-anchor:middle}text.lab{font-size:11px}
.legend span{display:inline-block;width:11px;height:11px;margin:0 4px 0 12px;vertical-align:middle}
#details pre{background:#111;color:#ddd;padding:6px;font:11px/1.25 monospace;white-space:pre;overflow:auto}
#details .cmd{background:#f4f4f4;color:#222;white-space:pre-wrap}
#tip{position:fixed;display:none;background:#ffe;border:1px solid #999;padding:3px 6px;max-width:460px;pointer-events:none;font-size:12px}
</style></head>
<body>
<h1>Qualification of )" + escaped(name) + R"(</h1>
<p class="sub">Firmware SHA-256 )" + escaped(text(in.release.value("sha256", nlohmann::json()))) + " &middot; revisions " +
                       escaped(text(in.release.value("revision_pattern", nlohmann::json()))) + " &middot; " + escaped(what) + ", " +
                       std::to_string(in.cells.size()) + R"( cells</p>
<p class="verdict-line )" + (in.verdict.qualified ? "ok" : "bad") + "\">" + verdict_line + "</p>" +
                       (reasons.empty() ? "" : "<ul>" + reasons + "</ul>") + R"(
<div class="main">
<div><div class="grid">)" + svg + R"(</div>
<p class="legend"><span style="background:#2e9d4f"></span>upgraded<span style="background:#4a78c2"></span>refused for its revision<span style="background:#d9a300"></span>the program's own error<span style="background:#aaa"></span>no verdict<span style="background:#d23b3b"></span>failed a property</p></div>
<div class="side">)" + timeline_svg(chosen, in.records[chosen.index]) + R"(
<div id="details"><h2>Cell</h2><p class="sub">Click a cell of the grid for its final screen, its summary and the command that reruns it.</p></div>
</div></div>
<div id="tip"></div>
<script>window.addEventListener('error',function(e){document.body.setAttribute('data-script-error',String(e.message));});</script>
<script type="application/json" id="cells">)" + data_text + R"(</script>
<script>
(function(){
  var cells=JSON.parse(document.getElementById('cells').textContent);
  var byIndex={};
  for(var n=0;n<cells.length;n++)byIndex[cells[n].i]=cells[n];
  var tip=document.getElementById('tip');
  var details=document.getElementById('details');
  var rects=document.querySelectorAll('#grid rect.c');
  var selected=null;
  function add(parent,tag,text,cls){var e=document.createElement(tag);if(text!==undefined)e.textContent=text;if(cls)e.className=cls;parent.appendChild(e);return e;}
  function show(c,rect){
    if(selected)selected.classList.remove('sel');
    selected=rect;rect.classList.add('sel');
    details.textContent='';
    add(details,'h2','Cell '+c.i);
    add(details,'p',c.d,'sub');
    add(details,'p',c.o);
    if(c.f.length){var ul=add(details,'ul');for(var k=0;k<c.f.length;k++)add(ul,'li',c.f[k]);}
    add(details,'h2','Final screen');
    add(details,'pre',c.sc?c.sc.join('\n'):'(kept for failing cells only)');
    add(details,'h2','Summary');
    add(details,'pre',c.su.join('\n'),'cmd');
    add(details,'h2','Rerun');
    add(details,'p',c.files?'In the results folder, where failing/ holds its machine file and keys:':'With --results DIR, a failing cell\'s machine file and keys are written to DIR/failing/; from DIR:','sub');
    add(details,'pre',c.cmd,'cmd');
  }
  for(var r=0;r<rects.length;r++){(function(rect){
    var c=byIndex[rect.getAttribute('data-i')];
    var title=rect.querySelector('title');if(title)rect.removeChild(title);
    rect.addEventListener('mousemove',function(e){tip.textContent='cell '+c.i+': '+c.d+' \u2014 '+c.o;tip.style.display='block';tip.style.left=(e.clientX+14)+'px';tip.style.top=(e.clientY+14)+'px';});
    rect.addEventListener('mouseleave',function(){tip.style.display='none';});
    rect.addEventListener('click',function(){show(c,rect);});
  })(rects[r]);}
  // #cell-N opens with that cell shown, as a click would.
  var asked=/^#cell-(\d+)$/.exec(location.hash);
  if(asked&&byIndex[asked[1]])show(byIndex[asked[1]],document.querySelector('#grid rect.c[data-i="'+asked[1]+'"]'));
  document.body.setAttribute('data-cells-drawn',String(rects.length));
})();
</script>
</body></html>
)";
    return html;
}

}  // namespace app::qualify
