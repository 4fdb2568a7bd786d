// The reader of marker_job_reader.h.
#include "marker_job_reader.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

namespace draft_run
{

// A path that cannot be opened gives an empty string, from which read_job makes a job without
// pieces.
std::string file_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first shape of every stencil, as the conversion imports it. ROTATE: 45, 90 and 180 give
// codes 3, 2 and 1 as in the job reader; 360 asks these tests for free rotation (code 4).
Job read_job(const std::string &path)
{
    const std::string text = file_text(path);
    Job job;
    std::smatch m;
    if (std::regex_search(text, m, std::regex("<WIDTH>([-0-9.]+)</WIDTH>")))
        job.width = std::stod(m[1]) * kUnits;
    double gap = 0;
    // Each axis is raised to at least 0.01 and the larger one wins: X 0 and Y 0.5 give 0.5, both 0
    // give 0.01. So gap stays 0 only when no element matched, and the fallback of 100 units
    // applies.
    if (std::regex_search(text, m, std::regex("<GAP X=\"([-0-9.]+)\" Y=\"([-0-9.]+)\"")))
        gap = std::max(std::max(std::stod(m[1]), 0.01), std::max(std::stod(m[2]), 0.01));
    job.gap = gap > 0 ? gap * kUnits : 100.0;
    // The lazy match ends at the nearest closing tag, keeping stencils apart, and [\s\S] also
    // crosses line breaks, which a dot would not.
    const std::regex stencil("<STENCIL[^>]*>([\\s\\S]*?)</STENCIL>");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), stencil);
         it != std::sregex_iterator(); ++it) {
        // A named copy, because m keeps iterators into the string it searched.
        const std::string body = (*it)[1];
        JobPiece piece;
        if (std::regex_search(body, m, std::regex("<CONTOUR[^>]*>([^<]*)</CONTOUR>"))) {
            std::string path_text = m[1];
            // Blanking the commands leaves bare numbers: "M0 0|L10 5Z" reads as 0, 0, 10, 5.
            // Reading stops at the first token that is no number.
            for (char &c : path_text)
                if (c == 'M' || c == 'L' || c == 'Z' || c == '|')
                    c = ' ';
            std::istringstream numbers(path_text);
            double v;
            while (numbers >> v)
                piece.outline.push_back(v * kUnits);
        }
        if (std::regex_search(body, m, std::regex("<ROTATE>([0-9]+)</ROTATE>"))) {
            const int r = std::stoi(m[1]);
            piece.rotation_code = r == 45 ? 3 : r == 90 ? 2 : r == 180 ? 1 : r == 360 ? 4 : 0;
        }
        if (std::regex_search(body, m, std::regex("<FLIPABLE X=\"([A-Z]+)\" Y=\"([A-Z]+)\""))) {
            piece.first_flip = m[1] == "TRUE";
            piece.second_flip = m[2] == "TRUE";
        }
        // Added even without a contour, so piece indices follow the order of the stencils.
        job.pieces.push_back(piece);
    }
    return job;
}

} // namespace draft_run
