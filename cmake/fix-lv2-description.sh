#!/bin/sh
# Run after the LV2 bundle's description (dsp.ttl) has been generated.
#
# The framework's LV2 generator writes the scale points of a stepped parameter as normalised values
# (0, 0.25, ... 1) while the port itself takes plain values (for "Drum": 0 to 4). A host's drop-down
# would then send 0.25 for "Snare", which the plug-in reads as "Kick". This rewrites each scale
# point of an enumerated parameter to its plain value, minimum + value * (maximum - minimum).
#
# It also writes the maker's e-mail address even when there is none, as "foaf:mbox <>": an empty
# relative address, which resolves to the description file itself. That line is left out.
set -e
ttl="$1"
awk '
/^$/                { enum = 0; lo = ""; hi = "" }
/foaf:mbox[ \t]*<>/  { next }
/lv2:minimum/       { v = $0; sub(/.*lv2:minimum[ \t]*/, "", v); sub(/[ \t;].*/, "", v); lo = v + 0 }
/lv2:maximum/       { v = $0; sub(/.*lv2:maximum[ \t]*/, "", v); sub(/[ \t;].*/, "", v); hi = v + 0 }
/lv2:enumeration/   { enum = 1 }
/rdf:value/ && enum && lo != "" && hi != "" {
    v = $0; sub(/.*rdf:value[ \t]*/, "", v); sub(/[ \t;].*/, "", v)
    plain = lo + (v + 0) * (hi - lo)
    indent = $0; sub(/rdf:value.*/, "", indent)
    printf "%srdf:value %.10g ;\n", indent, plain
    next
}
{ print }
' "$ttl" > "$ttl.tmp"
mv "$ttl.tmp" "$ttl"
