// --position N: the answer to the program's drive prompt, typed for the
// operator. The program numbers its list 1, 2, ... in inventory order, so
// the number is only known once the discovery has run: it is worked out when
// the prompt asks for it.
#pragma once

#include <memory>
#include <string>

#include "app/run_pc.h"

namespace app {

class PositionAnswer {
public:
    explicit PositionAnswer(int position);

    // The keys: at the first prompt the number the drive at the position is
    // listed under, and Enter; then the input ends, so a further prompt of
    // the program's cycle reads no choice. A drive that is not listed there,
    // or whose revision does not fit the image, stops the run at that prompt
    // (HostStop, status kHostError), before anything is written.
    LineSource lines() const;

    // After the run: the line that refuses the position when the program
    // never asked for a drive (it found none); empty once it asked.
    std::string unasked_refusal() const;

private:
    struct State {
        int position = 0;
        bool asked = false;
    };
    std::shared_ptr<State> state_;
};

}  // namespace app
