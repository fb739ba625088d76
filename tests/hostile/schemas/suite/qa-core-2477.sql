-- From the Firebird QA suite (github.com/FirebirdSQL/firebird-qa, MIT licence; see README.md):
-- tests/bugs/core_2477_test.py at commit 18d00eb1, its database scripts as the test runs them.

create or alter view v_mon as
select *
from (
    select
        m.mon$stat_group as stat_gr
       ,rpad( decode(m.mon$stat_group, 0,'0:database', 1,'1:attachment', 2,'2:transaction', 3,'3:statement', 4,'4:call'), 15,' ') as stat_type
       ,m.mon$memory_used          as memo_used
       ,m.mon$memory_allocated     as memo_allo
       ,m.mon$max_memory_used      as max_memo_used
       ,m.mon$max_memory_allocated as max_memo_allo
       ,m.mon$stat_id              as stat_id
       ,coalesce( s.mon$attachment_id, t.mon$attachment_id, a.mon$attachment_id, -999 ) as att_id
       ,coalesce( s.mon$transaction_id, t.mon$transaction_id, -999 ) as trn_id
       ,coalesce( s.mon$statement_id, -999) as sttm_id
       ,coalesce( decode( s.mon$state, 0,'idle', 1,'running', 2,'stalled' ), 'n/a') as stm_state
       ,lower(right( coalesce(trim(coalesce(a.mon$remote_process, a.mon$user)), ''), 20 )) as att_process -- isql.exe or Garbage Collector or Cache Writer
       ,lower(left( coalesce(cast(s.mon$sql_text as varchar(8100)),''), 128 )) as sql_text
    from mon$memory_usage m
    left join mon$statements s on m.mon$stat_group = 3 and m.mon$stat_id = s.mon$stat_id
    left join mon$transactions t on
        m.mon$stat_group = 2 and m.mon$stat_id = t.mon$stat_id
        or m.mon$stat_group = 3 and m.mon$stat_id = s.mon$stat_id and t.mon$transaction_id = s.mon$transaction_id
    left join mon$attachments a on
        m.mon$stat_group = 1 and m.mon$stat_id = a.mon$stat_id
        or m.mon$stat_group=2 and m.mon$stat_id = t.mon$stat_id and a.mon$attachment_id = t.mon$attachment_id
        or m.mon$stat_group=3 and m.mon$stat_id = s.mon$stat_id and a.mon$attachment_id = s.mon$attachment_id

) t
where t.stat_gr = 3 and sql_text containing 'HEAVY_SORT_TAG'
order by stat_type, stat_id
;

create or alter view v_gather_mon as
 select
     v.att_process
    ,replace(replace(replace(replace(v.sql_text, ascii_char(10),' '), ascii_char(13),' '),'   ',' '),'  ',' ') as sql_text
    ,v.stat_type
    ,v.stm_state
    ,v.att_id
    ,v.trn_id
    ,v.sttm_id
    ,v.memo_used
    ,v.memo_allo
 from v_mon v
 where v.att_id is distinct from current_connection
;
commit;
