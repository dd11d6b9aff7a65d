# Sourced by the benches that need long takes.
# concatenate FRAMES OUT CLIP...: writes the hierarchy of the first clip, then frame lines of
# the clips in the given order, cycling, until FRAMES lines are written (clips of one skeleton).
concatenate() {
  local frames=$1 out=$2
  shift 2
  awk -v frames="$frames" '
    FNR == 1 { inMotion = 0; file++ }
    file == 1 && !inMotion { if ($0 ~ /^Frames:/) { print "Frames: " frames } else { print } }
    /^Frame Time:/ { inMotion = 1; next }
    inMotion { lines[n++] = $0 }
    END { for (i = 0; i < frames; i++) print lines[i % n] }
  ' "$@" >"$out"
}
