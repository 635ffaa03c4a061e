/*
 * Rewrites a circuit gate by gate into a fresh circuit with the same qubit and classical-bit
 * counts: ccx, ccz and cswap all expand through one shared Toffoli network, cz becomes h, cx, h,
 * and every other gate is cloned unchanged in its place. The two passes are independent; each
 * reserves only the input's gate count, so expansions can make the vector grow past it.
 */
#include "decompose/toffoli_cz.h"

namespace vorn {
namespace {

// Copies only the counts; the callers append every gate themselves.
Circuit empty_like(const Circuit& circuit) {
  Circuit out;
  out.num_qubits = circuit.num_qubits;
  out.num_clbits = circuit.num_clbits;
  return out;
}

}  // namespace

// Target c is framed by two h gates; between them, cx from b and from a alternate with tdg and t
// on c, and the last four gates (cx a b, t a, tdg b, cx a b) act on the controls only.
void decompose_toffoli_gate(std::vector<Gate>& out, uint32_t a, uint32_t b, uint32_t c) {
  out.push_back(Gate::one_qubit(GateKind::H, c));
  out.push_back(Gate::two_qubit(GateKind::Cx, b, c));
  out.push_back(Gate::one_qubit(GateKind::Tdg, c));
  out.push_back(Gate::two_qubit(GateKind::Cx, a, c));
  out.push_back(Gate::one_qubit(GateKind::T, c));
  out.push_back(Gate::two_qubit(GateKind::Cx, b, c));
  out.push_back(Gate::one_qubit(GateKind::Tdg, c));
  out.push_back(Gate::two_qubit(GateKind::Cx, a, c));
  out.push_back(Gate::one_qubit(GateKind::T, b));
  out.push_back(Gate::one_qubit(GateKind::T, c));
  out.push_back(Gate::one_qubit(GateKind::H, c));
  out.push_back(Gate::two_qubit(GateKind::Cx, a, b));
  out.push_back(Gate::one_qubit(GateKind::T, a));
  out.push_back(Gate::one_qubit(GateKind::Tdg, b));
  out.push_back(Gate::two_qubit(GateKind::Cx, a, b));
}

Circuit decompose_toffoli(const Circuit& circuit) {
  Circuit out = empty_like(circuit);
  out.gates.reserve(circuit.gates.size());
  for (const Gate& gate : circuit.gates) {
    switch (gate.kind()) {
      case GateKind::Ccx: decompose_toffoli_gate(out.gates, gate.qubit(0), gate.qubit(1), gate.qubit(2)); break;
      // A ccz is a ccx with h on its target qubit(2) before and after.
      case GateKind::Ccz:
        out.gates.push_back(Gate::one_qubit(GateKind::H, gate.qubit(2)));
        decompose_toffoli_gate(out.gates, gate.qubit(0), gate.qubit(1), gate.qubit(2));
        out.gates.push_back(Gate::one_qubit(GateKind::H, gate.qubit(2)));
        break;
      case GateKind::Cswap: {
        // cswap c, a, b is ccx c, b, a between two cx a, b; left whole, the writer would spell
        // that Toffoli out and a Clifford+T request would get one back.
        const uint32_t c = gate.qubit(0), a = gate.qubit(1), b = gate.qubit(2);
        out.gates.push_back(Gate::two_qubit(GateKind::Cx, a, b));
        decompose_toffoli_gate(out.gates, c, b, a);
        out.gates.push_back(Gate::two_qubit(GateKind::Cx, a, b));
        break;
      }
      default: out.gates.push_back(clone_gate(gate)); break;
    }
  }
  return out;
}

Circuit decompose_cz_gates(const Circuit& circuit) {
  Circuit out = empty_like(circuit);
  out.gates.reserve(circuit.gates.size());
  for (const Gate& gate : circuit.gates) {
    // An h on each side of the target turns the cx into the cz.
    if (gate.kind() == GateKind::Cz) {
      out.gates.push_back(Gate::one_qubit(GateKind::H, gate.target()));
      out.gates.push_back(Gate::two_qubit(GateKind::Cx, gate.control(), gate.target()));
      out.gates.push_back(Gate::one_qubit(GateKind::H, gate.target()));
    } else {
      out.gates.push_back(clone_gate(gate));
    }
  }
  return out;
}

}  // namespace vorn
