# bash completion for cdrwupd
#
# The options come from the updater's own --help, so a new option completes
# without an edit here. An option whose placeholder is FILE completes file
# names (--machine its .toml files first), DIR folder names, and a
# placeholder such as X|max its lower-case
# words; --channel completes the values that
# `cdrwupd --hardware --list-controllers` offers.

# Seconds that one call of the updater may take before its answer is dropped;
# it gets no keys (standard input is /dev/null).
_cdrwupd_timeout=5

# Prints "NAME PLACEHOLDER" (or just "NAME" for a flag), one option a line,
# from the help of the updater $1.
_cdrwupd_options() {
    local line
    timeout "$_cdrwupd_timeout" "$1" --help </dev/null 2>/dev/null | while IFS= read -r line; do
        # An option's line: two blanks, an optional "-h, ", the option, its
        # placeholder after one blank, then two blanks or the end.
        if [[ $line =~ ^\ \ (-[A-Za-z],\ )?(--[A-Za-z0-9][-A-Za-z0-9]*)(\ ([A-Z][^\ ]*))?(\ \ |$) ]]; then
            printf '%s %s\n' "${BASH_REMATCH[2]}" "${BASH_REMATCH[4]}"
        fi
    done
}

# Prints the --channel values (N=BASE,CTRL) that the updater $1 lists for
# this PC's controllers; nothing when the listing fails.
_cdrwupd_channels() {
    local listing
    listing=$(timeout "$_cdrwupd_timeout" "$1" --hardware --list-controllers </dev/null 2>/dev/null) || return 0
    grep -oE -- '--channel[ =][12]=0[xX][0-9A-Fa-f]+,0[xX][0-9A-Fa-f]+' <<<"$listing" | cut -c11- | sort -u
}

_cdrwupd() {
    local updater=${COMP_WORDS[0]}
    [[ $updater == "~/"* ]] && updater=$HOME/${updater#"~/"}

    # The words up to the cursor, split at blanks only (bash splits "=" off
    # into words of its own, which would part --channel 1=0x1f0 in three);
    # read without -r takes "my\ file" as one word, my file.
    local before=${COMP_LINE:0:COMP_POINT}
    local -a words
    # shellcheck disable=SC2162
    read -a words <<<"$before"
    local cur=""
    [[ $before =~ [[:space:]]$ ]] || { cur=${words[-1]}; unset 'words[-1]'; }
    local prev=${words[-1]:-}

    local word
    for word in "${words[@]:1}"; do
        [[ $word == "--" ]] && return 0  # the program's own arguments
    done

    local option="" value=$cur
    if [[ $cur == --*=* ]]; then
        option=${cur%%=*}
        value=${cur#*=}
    fi

    local -A placeholder=()
    local name hint
    while read -r name hint; do
        placeholder[$name]=$hint
    done < <(_cdrwupd_options "$updater")

    if [[ -z $option && -n $prev && -n ${placeholder[$prev]:-} ]]; then
        option=$prev
    fi

    local -a replies=()
    if [[ -n $option ]]; then
        hint=${placeholder[$option]:-}
        if [[ $option == --channel ]]; then
            mapfile -t replies < <(compgen -W "$(_cdrwupd_channels "$updater")" -- "$value")
        elif [[ $option == --machine ]]; then
            # Machine files first: the .toml files, then the folders to look
            # into; every file when no .toml file fits.
            compopt -o filenames 2>/dev/null
            local -a machines=() folders=()
            mapfile -t machines < <(compgen -f -X '!*.toml' -- "$value" | LC_ALL=C sort)
            if ((${#machines[@]})); then
                mapfile -t folders < <(compgen -d -X '*.toml' -- "$value" | LC_ALL=C sort)
                replies=("${machines[@]}" "${folders[@]}")
                compopt -o nosort 2>/dev/null
            else
                mapfile -t replies < <(compgen -f -- "$value")
            fi
        elif [[ $hint == FILE ]]; then
            compopt -o filenames 2>/dev/null
            mapfile -t replies < <(compgen -f -- "$value")
        elif [[ $hint == DIR ]]; then
            compopt -o filenames 2>/dev/null
            mapfile -t replies < <(compgen -d -- "$value")
        elif [[ $hint == *"|"* ]]; then
            mapfile -t replies < <(compgen -W "$(tr '|' '\n' <<<"$hint" | grep -E '^[a-z]+$')" -- "$value")
        fi
        [[ $cur == --*=* ]] && replies=("${replies[@]/#/$option=}")
    elif [[ $cur == -* || -z $cur ]]; then
        mapfile -t replies < <(compgen -W "${!placeholder[*]}" -- "$cur")
    fi

    # bash puts a reply in place of the text after the last word break
    # (such as "=" or ":") in the current word, so that much goes.
    local breaks=${COMP_WORDBREAKS//[[:space:]]/}
    local head=${cur%[$breaks]*}
    if [[ $head != "$cur" ]]; then
        replies=("${replies[@]#"$head"?}")
    fi
    COMPREPLY=("${replies[@]}")
}

complete -F _cdrwupd cdrwupd
