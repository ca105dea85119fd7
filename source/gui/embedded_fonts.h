#pragma once

#include <string>
#include <vector>

// The open-licensed typefaces built into every plug-in (resources/fonts), so that the
// look does not depend on what the system has installed.
struct embedded_face_t
{
    std::string family;
    std::string style;
    // The Apple family this face stands in for, close to it in width.
    std::string stands_in_for;
};

// The typefaces built in, in the order they are registered.
const std::vector<embedded_face_t>& embedded_faces();

// Registers the built-in typefaces with the font engine unless it knows them already;
// from then on fonts find them by family and style like installed ones. Returns how
// many are usable.
int register_embedded_fonts();

// Whether fonts made now find the face by its family and style.
bool engine_knows(const embedded_face_t& face);

// The family the look draws a role with: the designed one where the system has it, else
// the built-in face that stands in for it, else the designed one (and the font engine's
// fallback draws it).
std::string face_in_use(const std::string& designed, const std::vector<std::string>& families);
