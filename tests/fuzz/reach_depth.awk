# How deep a harness reached the product functions it names, from libFuzzer's
# -print_coverage=1 report of its corpus:
#   awk -v list=tests/fuzz/reach/<harness>.txt -v root="$PWD" -v build=build/fuzz \
#       -f reach_depth.awk coverage.log
# The list holds lines "<file> <function>": the source file that defines the function, from
# the top of the tree, and the function's full name without its parameters as the report
# gives it (namespaces and classes included, an anonymous namespace left out). A function
# counts only in its own file: a helper of the same name elsewhere is another function. A
# file of the report is the listed one when its whole path from the top of its tree is: a
# path in this checkout (root) from there, and one in the build folder of another checkout,
# where the compiler cache first built an object it shares, from where it climbs out of
# that folder ("<checkout>/build/fuzz/../../airplay/raop.cpp" is airplay/raop.cpp). A path
# that only ends like a listed one is another file.
#
# Prints, tab-separated, for each file of the list
#   file      <file>  <edges covered in the whole file>  <edges>
# followed by each function of the list in that file
#   function  <file>  <function>  <edges covered>  <edges>  <copies found>  <entered: 1 or 0>
# (the copies of a function, such as overloads, add up; 0 copies: the program has none),
# and for a line of the list that is not a file and a function
#   malformed  <line>

# A relative path with its "." and ".." parts resolved; "" when it climbs above its start.
function resolved(path,   parts, n, i, k, kept, out) {
    n = split(path, parts, "/")
    k = 0
    for (i = 1; i <= n; i++) {
        if (parts[i] == "." || parts[i] == "") continue
        if (parts[i] == "..") {
            if (k == 0) return ""
            k--
            continue
        }
        kept[++k] = parts[i]
    }
    out = kept[1]
    for (i = 2; i <= k; i++) out = out "/" kept[i]
    return out
}

# The path of a file of the report from the top of its tree, or "" for a file of no tree
# this run knows.
function from_top(path,   at) {
    if (substr(path, 1, length(root) + 1) == root "/") return resolved(substr(path, length(root) + 2))
    at = index(path, "/" build "/" climb)
    if (at == 0) return ""
    return resolved(substr(path, at + length(build) + 2 + length(climb)))
}

# The file of the list that `path` is, or "" for none.
function listed_as(path,   file) {
    if (path in seen) return seen[path]
    file = from_top(path)
    seen[path] = (file != "" && file in listed) ? file : ""
    return seen[path]
}

# The full name of a function as the report gives it, e.g.
# "void (anonymous namespace)::step<int>(int) const": the parameters go (the last group in
# parentheses), then a result type before it (all up to the last space outside brackets),
# then the anonymous namespaces and ABI tags.
function full_name(text,   i, c, depth, name) {
    name = text
    depth = 0
    for (i = length(text); i > 0; i--) {
        c = substr(text, i, 1)
        if (c == ")") depth++
        else if (c == "(" && --depth == 0) { name = substr(text, 1, i - 1); break }
    }
    depth = 0
    for (i = length(name); i > 0; i--) {
        c = substr(name, i, 1)
        if (c == ")" || c == ">" || c == "]") depth++
        else if (c == "(" || c == "<" || c == "[") depth--
        else if (c == " " && depth == 0) { name = substr(name, i + 1); break }
    }
    gsub(/\(anonymous namespace\)::/, "", name)
    gsub(/\[abi:[^]]*\]/, "", name)
    return name
}

BEGIN {
    if (root == "" || build == "") {
        print "reach_depth.awk: -v root=<top of the tree> -v build=<build folder in it>" > "/dev/stderr"
        unusable = 1
        exit 2
    }
    # The climb out of the build folder to the top of its tree: "../" for each of its parts.
    climb = ""
    for (i = split(build, build_parts, "/"); i > 0; i--) climb = climb "../"
    while ((getline line < list) > 0) {
        if (line ~ /^[ \t]*(#|$)/) continue
        n = split(line, field, /[ \t]+/)
        if (field[1] == "") { field[1] = field[2]; field[2] = field[3]; n-- }
        if (n != 2) { print "malformed\t" line; continue }
        if (!((field[1], field[2]) in named)) {
            named[field[1], field[2]] = 1
            entries++
            entry_file[entries] = field[1]
            entry_function[entries] = field[2]
        }
        if (!(field[1] in listed)) listed[field[1]] = 1
    }
    close(list)
}

/^(UN)?COVERED_FUNC: hits: [0-9]+ edges: [0-9]+\/[0-9]+ / {
    entered = substr($0, 1, 2) != "UN"
    split($5, edges, "/")
    where = $NF
    sub(/:[0-9]+$/, "", where)
    file = listed_as(where)
    if (file == "") next
    file_covered[file] += edges[1]
    file_edges[file] += edges[2]
    text = $0
    sub(/^(UN)?COVERED_FUNC: hits: [0-9]+ edges: [0-9]+\/[0-9]+ /, "", text)
    sub(/ [^ ]*$/, "", text)
    name = full_name(text)
    if (!((file, name) in named)) next
    covered[file, name] += edges[1]
    total[file, name] += edges[2]
    copies[file, name]++
    if (entered) reached[file, name] = 1
}

END {
    if (unusable) exit 2
    for (i = 1; i <= entries; i++) {
        file = entry_file[i]
        if (file in printed) continue
        printed[file] = 1
        print "file\t" file "\t" (file_covered[file] + 0) "\t" (file_edges[file] + 0)
        for (j = i; j <= entries; j++) {
            if (entry_file[j] != file) continue
            key = file SUBSEP entry_function[j]
            print "function\t" file "\t" entry_function[j] "\t" (covered[key] + 0) "\t" (total[key] + 0) "\t" \
                (copies[key] + 0) "\t" ((key in reached) ? 1 : 0)
        }
    }
}
