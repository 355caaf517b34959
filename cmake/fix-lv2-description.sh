#!/bin/sh
# Run after the LV2 bundle's description (dsp.ttl) has been generated; running it again changes
# nothing.
#
# The framework's LV2 generator in JUCE 7 writes the scale points of a stepped parameter as
# normalised values (0, 0.25, ... 1) while the port itself takes plain values (for "Drum": 0 to 4).
# A host's drop-down would then send 0.25 for "Snare", which the plug-in reads as "Kick". JUCE 8
# writes plain values already. So each parameter's scale points are rewritten to plain values,
# minimum + value * (maximum - minimum), unless they already run from its minimum to its maximum.
#
# It also writes the maker's e-mail address even when there is none, as "foaf:mbox <>": an empty
# relative address, which resolves to the description file itself. That line is left out.
set -e
ttl="$1"
awk '
function number(line, key,    v) { v = line; sub(".*" key "[ \t]*", "", v); sub(/[ \t;].*/, "", v); return v + 0 }
function flush(    i, plain, indent) {
    # Normalised points are rewritten; plain ones (first at the minimum, last at the maximum) kept.
    normalised = enum && lo != "" && hi != "" && points > 0 && !(first == lo && last == hi)
    for (i = 1; i <= n; ++i) {
        if (normalised && block[i] ~ /rdf:value/) {
            plain = lo + number(block[i], "rdf:value") * (hi - lo)
            indent = block[i]; sub(/rdf:value.*/, "", indent)
            printf "%srdf:value %.10g ;\n", indent, plain
        } else
            print block[i]
    }
    n = 0; enum = 0; lo = ""; hi = ""; points = 0
}
/^$/                { flush(); print; next }
/foaf:mbox[ \t]*<>/ { next }
/lv2:minimum/       { lo = number($0, "lv2:minimum") }
/lv2:maximum/       { hi = number($0, "lv2:maximum") }
/lv2:enumeration/   { enum = 1 }
/rdf:value/         { v = number($0, "rdf:value"); if (points++ == 0) first = v; last = v }
                    { block[++n] = $0 }
END                 { flush() }
' "$ttl" > "$ttl.tmp"
mv "$ttl.tmp" "$ttl"
