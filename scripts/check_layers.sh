#!/usr/bin/env bash
# Fails when a file in a folder of src/ includes a header of a folder that
# src/LAYERS does not put below it (a folder above it, or one beside it).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

declare -A layer
line_number=0
while IFS= read -r line; do
    line="${line%%#*}"
    [ -n "${line//[[:space:]]/}" ] || continue
    for folder in $line; do
        layer[$folder]=$line_number
    done
    line_number=$((line_number + 1))
done <"$root/src/LAYERS"

failures=0
cd "$root"
for dir in src/*/; do
    folder="$(basename "$dir")"
    if [ -z "${layer[$folder]+set}" ]; then
        echo "src/$folder is not in src/LAYERS: add it on the line of its layer" >&2
        failures=$((failures + 1))
        continue
    fi
    while IFS=: read -r file number text; do
        target="$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]+)\/.*/\1/' <<<"$text")"
        [ "$target" != "$folder" ] || continue
        [ -n "${layer[$target]+set}" ] || continue
        [ "${layer[$target]}" -lt "${layer[$folder]}" ] && continue
        header="$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$text")"
        if [ "${layer[$target]}" -eq "${layer[$folder]}" ]; then
            where="beside"
        else
            where="above"
        fi
        echo "$file:$number: includes $header, but $target is $where $folder in src/LAYERS" >&2
        failures=$((failures + 1))
    done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' "$dir" --include='*.h' --include='*.cpp' --include='*.in' || true)
done

if [ "$failures" -gt 0 ]; then
    echo "$failures place(s) against the layer order in src/LAYERS" >&2
    exit 1
fi
echo "Includes follow src/LAYERS"
