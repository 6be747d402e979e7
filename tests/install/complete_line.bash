# complete_line LINE: runs the completion registered for the line's first word as bash does on
# Tab at the end of LINE and prints the replies, one a line, sorted. The line is cut into words
# the way bash cuts COMP_WORDS: at blanks and at "=" and ":" (each of those a word of its own)
# outside quotes and backslashes.
complete_line()
{
    local line=$1 word= quote= c i
    local -a split=()
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ $quote ]]; then
            word+=$c
            [[ $c == "$quote" ]] && quote=
        elif [[ $c == '\' ]]; then
            word+=$c${line:i+1:1}
            ((i++))
        elif [[ $c == "'" || $c == '"' ]]; then
            word+=$c
            quote=$c
        elif [[ $c == ' ' ]]; then
            [[ $word ]] && split+=("$word")
            word=
        elif [[ $c == '=' || $c == ':' ]]; then
            [[ $word ]] && split+=("$word")
            split+=("$c")
            word=
        else
            word+=$c
        fi
    done
    split+=("$word")

    local registration function
    registration=$(complete -p "${split[0]}" 2>/dev/null) || { echo "no completion for ${split[0]}" >&2; return 1; }
    [[ $registration =~ -F\ ([^ ]+) ]] || { echo "not a function completion: $registration" >&2; return 1; }
    function=${BASH_REMATCH[1]}

    COMP_WORDS=("${split[@]}")
    COMP_CWORD=$((${#split[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    "$function" "${split[0]}" "${split[COMP_CWORD]}" "${split[COMP_CWORD - 1]}"
    ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
    return 0
}
