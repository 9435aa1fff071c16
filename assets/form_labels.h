#pragma once

class QFormLayout;

namespace Assets {

// Gives each label of a form the height of the one-line field beside it, so that the label's
// text, centred in its box, sits level with the field's text: a form lays a label out at the
// top of its row, only as tall as its own text. Labels of taller fields (a text box) stay at
// the top of their row. Call once the form holds its rows; the fields' heights are taken with
// the style sheet they have then.
void levelFormLabels(QFormLayout* form);

}  // namespace Assets
