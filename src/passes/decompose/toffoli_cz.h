#pragma once
// Expanding Toffoli-type (ccx, ccz, cswap) and CZ gates into Clifford+T gates. The expansions hold only h, cx, t and
// tdg and carry no angle, so neither pass needs an angle context.
#include <cstdint>
#include <vector>

#include "circuit/circuit.h"

namespace vorn {

// Appends the 15-gate Clifford+T network of a Toffoli with controls a, b and target c.
void decompose_toffoli_gate(std::vector<Gate>& out, uint32_t a, uint32_t b, uint32_t c);

// Every ccx becomes the Toffoli network, every ccz the network between two h on its target, every
// cswap(c, a, b) the network of ccx(c, b, a) between two cx(a, b); other gates are copied in order. Same qubit and
// classical-bit counts; the input is unchanged.
Circuit decompose_toffoli(const Circuit& circuit);

// Every cz(a, b) becomes h b, cx a b, h b; other gates are copied in order.
Circuit decompose_cz_gates(const Circuit& circuit);

}  // namespace vorn
