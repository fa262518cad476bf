# bash completion for orvatone, the Orvatone client: its commands and options, the bands,
# the levels, and the names of the presets the server holds now (asked through the client,
# at the server the command line names so far).

_orvatone_presets() {
    local -a server=()
    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --host | --port | --web-port) server+=("${COMP_WORDS[i]}" "${COMP_WORDS[i + 1]}") ;;
            --host=* | --port=* | --web-port=*) server+=("${COMP_WORDS[i]}") ;;
        esac
    done
    # {"presets":[{"name":"Movies","levels":[...]},...]}: the names, JSON escapes undone.
    orvatone "${server[@]}" --json --timeout 1 preset list 2>/dev/null |
        grep -o '"name":"\([^"\\]\|\\.\)*"' |
        sed -e 's/^"name":"//' -e 's/"$//' -e 's/\\"/"/g' -e 's/\\\\/\\/g'
}

_orvatone() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion -n =: || return
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
    fi
    local bands="30 60 120 250 500 1k 2k 4k 8k 16k"
    local levels="-5 -4 -3 -2 -1 0 1 2 3 4 5"
    local commands="show get set up down reset curve preset watch discover import preamp pair devices correction ab abx"
    local options="--host --port --web-port --json --timeout --help --version"

    case $prev in
        --host)
            COMPREPLY=($(compgen -A hostname -- "$cur"))
            return ;;
        --port | --web-port | --timeout | --name) return ;;
    esac

    # The command and what follows it, past the options and their values.
    local i command="" sub="" nargs=0
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --host | --port | --web-port | --timeout | --name) ((i++)) ;;
            -*) ;;
            *)
                if [[ -z $command ]]; then command=${words[i]}
                elif [[ $command == preset && -z $sub ]]; then sub=${words[i]}
                else ((nargs++)); fi ;;
        esac
    done

    if [[ $cur == -* ]]; then
        [[ $command == watch ]] && options+=" --no-reconnect"
        [[ $command == import ]] && options+=" --name --apply --boost"
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    case $command in
        "") COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
        get) ((nargs == 0)) && COMPREPLY=($(compgen -W "$bands" -- "$cur")) ;;
        up | down)
            if ((nargs == 0)); then COMPREPLY=($(compgen -W "$bands" -- "$cur"))
            elif ((nargs == 1)); then COMPREPLY=($(compgen -W "1 2 3 4 5 10" -- "$cur")); fi ;;
        set)
            if [[ $cur == *=* ]]; then
                local band=${cur%%=*} level
                for level in $levels; do
                    [[ $band=$level == "$cur"* ]] && COMPREPLY+=("$band=$level")
                done
            else
                COMPREPLY=($(compgen -W "$bands" -S = -- "$cur"))
                compopt -o nospace 2>/dev/null
            fi ;;
        import) ((nargs == 0)) && COMPREPLY=($(compgen -f -- "$cur")) && compopt -o filenames 2>/dev/null ;;
        curve) ((nargs < 10)) && COMPREPLY=($(compgen -W "$levels" -- "$cur")) ;;
        devices) ((nargs == 0)) && COMPREPLY=($(compgen -W "rm" -- "$cur")) ;;
        preset)
            if [[ -z $sub ]]; then
                COMPREPLY=($(compgen -W "list apply save mv rm" -- "$cur"))
            elif [[ $nargs == 0 && $sub =~ ^(apply|save|mv|rename|rm|delete|remove)$ ]]; then
                local name typed=${cur//\\/}
                while IFS= read -r name; do
                    [[ $name == "$typed"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
                done < <(_orvatone_presets)
            fi ;;
    esac
}
complete -F _orvatone orvatone
